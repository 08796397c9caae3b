#pragma once

#include "app/services.h"
#include "app/theme.h"

#include <QStringList>
#include <memory>

class AIServiceSettings;
class AnalyticsClient;
class CoverLoader;
class DesktopAppearance;
class PersistenceController;
class Preferences;
class QNetworkAccessManager;
class iTunesSearchManager;
class SecretStore;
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
    // Declared in the order they are made: the store step records itself in
    // m_steps.
    QStringList m_steps;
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

    // The steps run, in order (for tests and diagnostics).
    const QStringList &startupSteps() const { return m_steps; }

    Services &services() { return m_services; }

private:
    static std::unique_ptr<PersistenceController> makeStore(QStringList &steps);

    // Where the sync engine reports and the sync monitor listens.
    std::unique_ptr<SyncEventCenter> m_syncEvents;
    std::unique_ptr<SyncSettings> m_syncSettings;
    std::unique_ptr<AIServiceSettings> m_aiSettings;
    std::unique_ptr<AnalyticsClient> m_analytics;
    std::unique_ptr<iTunesSearchManager> m_catalogue;
    std::unique_ptr<CoverLoader> m_covers;
    std::unique_ptr<TransferSupport> m_transfer;
    Theme m_theme{nullptr};
    // The platform's services: the desktop's forms of what a phone's system
    // offers (see each class).
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    // Made on first use.
    std::unique_ptr<SyncMonitor> m_syncMonitor;
    Services m_services;
    // Light or dark as the desktop says while the app runs, unless
    // TOMELY_APPEARANCE chose one.
    std::unique_ptr<DesktopAppearance> m_appearance;
};
