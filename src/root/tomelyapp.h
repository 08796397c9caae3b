#pragma once

#include "app/services.h"
#include "app/theme.h"

#include <memory>
#include <optional>

class AIServiceSettings;
class AnalyticsClient;
class CoverLoader;
class DesktopAppearance;
class PersistenceController;
class Preferences;
class QNetworkAccessManager;
class iTunesSearchManager;
class NetworkPathMonitor;
class OwnCopies;
class SaveAlert;
class SecretStore;
class SyncEngine;
class SyncEventCenter;
class SyncMonitor;
class SyncSettings;
struct TransferSupport;

// The app object. Constructing it builds the app's services once, in the
// start-up order, and prepares everything that must exist before the first
// screen. It owns the services; services() lists them by type for the QML
// engine (AppShell attaches it) and for whoever makes a view model.
class TomelyApp
{
    // Declared in the order they are made.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network;
    std::unique_ptr<SecretStore> m_keyring;
    std::unique_ptr<PersistenceController> m_store;

public:
    // The command line builds only what works without a display: the
    // preferences, network, keyring, store, settings and catalogue client;
    // no platform services, and it counts no launch.
    enum class Mode { Window, CommandLine };

    // All network traffic goes through `network` when given (the screens
    // tool's demo), else through a manager of the app's own.
    explicit TomelyApp(QNetworkAccessManager *network = nullptr, Mode mode = Mode::Window);
    ~TomelyApp();

    // The app's store owner, also PersistenceController::shared() while the
    // app lives.
    PersistenceController &persistenceController;

    // Starts what works on the library while the window runs, once its
    // books are read: the sync engine (at start, after saves, every few
    // minutes, following the network path) and the taking in of what the
    // command line saves meanwhile.
    void startLibraryWork();
    // The sync engine, once startLibraryWork() made it.
    SyncEngine *syncEngine() const { return m_syncEngine.get(); }

    Services &services() { return m_services; }

private:
    // Where the sync engine reports and the sync monitor listens.
    std::unique_ptr<SyncEventCenter> m_syncEvents;
    std::unique_ptr<SyncSettings> m_syncSettings;
    std::unique_ptr<AIServiceSettings> m_aiSettings;
    std::unique_ptr<AnalyticsClient> m_analytics;
    std::unique_ptr<iTunesSearchManager> m_catalogue;
    std::unique_ptr<CoverLoader> m_covers;
    std::unique_ptr<TransferSupport> m_transfer;
    // The reader's own copies of books on this device.
    std::unique_ptr<OwnCopies> m_copies;
    Theme m_theme{nullptr};
    // The platform's services: the desktop's forms of what a phone's system
    // offers (see each class).
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    // The device's one network path reading, which the sync engine and the
    // sync monitor follow.
    std::unique_ptr<NetworkPathMonitor> m_networkPath;
    bool m_networkPathStarted = false;
    std::optional<bool> m_networkReading; // the latest, once there is one
    void startNetworkPath();
    std::unique_ptr<SyncEngine> m_syncEngine;
    // Made on first use.
    std::unique_ptr<SyncMonitor> m_syncMonitor;
    std::unique_ptr<SaveAlert> m_saveAlert;
    Services m_services;
    // Light or dark as the desktop says while the app runs, unless
    // TOMELY_APPEARANCE chose one.
    std::unique_ptr<DesktopAppearance> m_appearance;
};
