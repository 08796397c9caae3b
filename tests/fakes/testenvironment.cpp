/*
 * Builds a self-contained app environment in a temporary folder and registers its parts with
 * `services`. Preferences, haptics and the recording fakes exist from the start; the store and the
 * other heavier objects are made when first asked for. A getter and the matching service entry
 * lead to the same instance, because the entry calls the getter. Teardown releases the objects in
 * a fixed order and then restores the data folder variable.
 */
#include "fakes/testenvironment.h"

#include "app/aiservicesettings.h"
#include "app/analytics.h"
#include "app/appfolders.h"
#include "app/coverloader.h"
#include "app/network.h"
#include "app/preferences.h"
#include "app/secretstore.h"
#include "app/sharing.h"
#include "app/theme.h"
#include "search/itunessearchmanager.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/savealert.h"
#include "store/syncsettings.h"

#include <QNetworkAccessManager>

namespace {
// One generator as the haptics rule receives it; it writes into the RecordingHaptics that made it,
// which therefore has to outlive it.
class RecordingGenerator final : public HapticGenerator
{
public:
    RecordingGenerator(RecordingHaptics *owner, Kind kind)
        : m_owner(owner)
        , m_kind(kind)
    {
    }
    void fire() override { m_owner->fired.append(m_kind); }

private:
    RecordingHaptics *m_owner;
    Kind m_kind;
};
} // namespace

Haptics::Factory RecordingHaptics::factory()
{
    // The lambda captures `this`, so the recorder must stay at its address while the factory is in
    // use. generatorsMade counts creations, `fired` counts actual use.
    return [this](HapticGenerator::Kind kind) {
        ++generatorsMade;
        return std::make_unique<RecordingGenerator>(this, kind);
    };
}

TestEnvironment::TestEnvironment()
{
    m_previousDataDir = qgetenv("TOMELY_DATA_DIR");
    // Set before any app object is built, so code that looks up the data folder from here on finds
    // the temporary one.
    qputenv("TOMELY_DATA_DIR", m_dir.path().toLocal8Bit());
    m_preferences = std::make_unique<Preferences>(m_dir.path() + QStringLiteral("/preferences.ini"));
    services.provideOnFirstUse<PersistenceController>([this] { return &store(); });
    services.provideOnFirstUse<SaveAlert>([this] {
        m_saveAlert = std::make_unique<SaveAlert>(store().viewContext());
        return m_saveAlert.get();
    });
    services.provide(m_preferences.get());
    m_haptics = std::make_unique<Haptics>(m_preferences.get(), haptics.factory());
    services.provide(m_haptics.get());
    services.provide<StoreReview>(&review);
    services.provide<SchemeHandlers>(&schemes);
    services.provide<ShareService>(&share);
    services.provide(&syncEvents);
    services.provideOnFirstUse<Sharing>([this] { return &sharing(); });
    services.provideOnFirstUse<Theme>([this] { return &theme(); });
    services.provideOnFirstUse<AnalyticsClient>([this] { return &analytics(); });
    services.provideOnFirstUse<QNetworkAccessManager>([this] { return &network(); });
    services.provideOnFirstUse<CoverLoader>([this] { return &covers(); });
    services.provideOnFirstUse<iTunesSearchManager>([this] {
        m_catalogue = std::make_unique<iTunesSearchManager>(&network(), &preferences());
        return m_catalogue.get();
    });
    services.provideOnFirstUse<SyncSettings>([this] {
        // The SecretStore is looked up only when the sync settings are first requested, so a test
        // has to provide its own before that.
        m_syncSettings =
            std::make_unique<SyncSettings>(&preferences(), services.get<SecretStore>(), &syncEvents);
        return m_syncSettings.get();
    });
    services.provideOnFirstUse<AIServiceSettings>([this] {
        m_aiSettings = std::make_unique<AIServiceSettings>(&preferences());
        return m_aiSettings.get();
    });
}

Sharing &TestEnvironment::sharing()
{
    if (!m_sharing)
        m_sharing = std::make_unique<Sharing>(&share, &schemes);
    return *m_sharing;
}

AnalyticsClient &TestEnvironment::analytics()
{
    if (!m_analytics)
        m_analytics = std::make_unique<AnalyticsClient>(nullptr);
    return *m_analytics;
}

QNetworkAccessManager &TestEnvironment::network()
{
    if (!m_network)
        m_network = Network::makeManager();
    return *m_network;
}

CoverLoader &TestEnvironment::covers()
{
    if (!m_covers)
        m_covers = std::make_unique<CoverLoader>(&network(), AppFolders::coverFolder());
    return *m_covers;
}

Theme &TestEnvironment::theme()
{
    if (!m_theme)
        m_theme = std::make_unique<Theme>(nullptr);
    return *m_theme;
}

PersistenceController &TestEnvironment::store()
{
    if (!m_store)
        m_store = std::make_unique<PersistenceController>(storePath());
    return *m_store;
}

ObjectContext *TestEnvironment::context()
{
    return store().viewContext();
}

void TestEnvironment::reopenStore()
{
    // Closes the old store before the new one opens the same file; assigning directly would
    // construct the second while the first was still open. Pointers to the old store, its context
    // or its books end here.
    m_store.reset();
    m_store = std::make_unique<PersistenceController>(storePath());
    services.provide(m_store.get());
}

TestEnvironment::~TestEnvironment()
{
    // Users go before what they were given: the save alert before the store, catalogue and covers
    // before the network manager, haptics before the preferences. Resetting them here also ends
    // them while the variable still names the test's folder.
    m_saveAlert.reset();
    m_syncSettings.reset();
    m_aiSettings.reset();
    m_analytics.reset();
    m_catalogue.reset();
    m_covers.reset();
    m_network.reset();
    m_store.reset();
    m_haptics.reset();
    m_preferences.reset();
    // qgetenv() returns an empty array for an unset variable as well as for an empty one, so both
    // end up unset.
    if (m_previousDataDir.isEmpty())
        qunsetenv("TOMELY_DATA_DIR");
    else
        qputenv("TOMELY_DATA_DIR", m_previousDataDir);
}
