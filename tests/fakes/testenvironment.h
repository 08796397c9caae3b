#pragma once

#include "app/haptics.h"
#include "app/services.h"
#include "app/storereview.h"
#include "fakes/fakeschemehandlers.h"
#include "fakes/logcapture.h"
#include "fakes/recordingshare.h"
#include "store/syncevent.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Records every haptic that the rule lets through (the generators that
// factory() makes).
class RecordingHaptics
{
public:
    Haptics::Factory factory();
    QList<HapticGenerator::Kind> fired;
    int generatorsMade = 0;
};

// Records review requests; the window check is forced on.
class RecordingStoreReview : public StoreReview
{
public:
    RecordingStoreReview()
    {
        setActiveWindowCheck([] { return true; });
    }
    int requests = 0;

protected:
    void requestReviewInActiveWindow() override { ++requests; }
};

class AIServiceSettings;
class AnalyticsClient;
class CoverLoader;
class ObjectContext;
class PersistenceController;
class SaveAlert;
class Preferences;
class QNetworkAccessManager;
class Sharing;
class SyncSettings;
class Theme;
class iTunesSearchManager;

// A fresh data folder for one test: preferences and the library store live in
// a temporary folder, and the haptics, store review and log are recorded.
// `services` is what QML and view models made for the test find: the test's
// preferences, and its store, theme, analytics, network manager, cover
// loader, catalogue client and sync and AI service settings, each made on
// first use (the sync settings read the keyring the test provided), and its
// sync event center. A test adds or replaces what it needs
// (`services.provide(&x)`).
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString dataDir() const { return m_dir.path(); }
    QString storePath() const { return m_dir.path() + QStringLiteral("/Tomely.sqlite"); }

    // The test's library store, opened on first use; reopenStore() closes it
    // and opens the file again, as a new start of the app would.
    PersistenceController &store();
    ObjectContext *context();
    void reopenStore();
    Theme &theme();
    // In the test's folder.
    Preferences &preferences() { return *m_preferences; }
    // Set up as the app's.
    QNetworkAccessManager &network();
    // On the network manager, caching in the test's folder.
    CoverLoader &covers();
    // Records every signal; sends nothing.
    AnalyticsClient &analytics();

    // The platform's services as the test sees them: no mail or store
    // program is registered until the test says so (schemes.handled), and
    // nothing is handed to the system.
    RecordingHaptics haptics;
    RecordingStoreReview review;
    FakeSchemeHandlers schemes;
    RecordingShareService share;
    LogCapture log;
    // Where the test's sync settings, engines and monitors meet.
    SyncEventCenter syncEvents;
    Services services;
    // On `share` and `schemes`.
    Sharing &sharing();

private:
    QTemporaryDir m_dir;
    QByteArray m_previousDataDir;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<Haptics> m_haptics;
    std::unique_ptr<Sharing> m_sharing;
    std::unique_ptr<PersistenceController> m_store;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<SyncSettings> m_syncSettings;
    std::unique_ptr<AIServiceSettings> m_aiSettings;
    std::unique_ptr<AnalyticsClient> m_analytics;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<iTunesSearchManager> m_catalogue;
    std::unique_ptr<CoverLoader> m_covers;
    std::unique_ptr<SaveAlert> m_saveAlert;
};
