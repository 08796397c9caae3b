#include "root/tomelyapp.h"
#include "root/transfercatalogue.h"
#include "root/translations.h"

#include "app/aiservicesettings.h"
#include "app/analytics.h"
#include "app/appfolders.h"
#include "app/coverloader.h"
#include "app/desktopappearance.h"
#include "app/haptics.h"
#include "app/network.h"
#include "app/platforminfo.h"
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "app/schemehandlers.h"
#include "app/secretstore.h"
#include "app/sharing.h"
#include "app/storereview.h"
#include "app/theme.h"
#include "assistant/audiosession.h"
#include "assistant/speakerprocess.h"
#include "search/itunessearchmanager.h"
#include "store/networkpath.h"
#include "store/persistencecontroller.h"
#include "store/syncmonitor.h"
#include "store/syncsettings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

struct TomelyApp::Platform
{
    explicit Platform(const Preferences *preferences)
        : haptics(preferences)
        // Each utterance is read by a child process of this program.
        , speech{&audioSession,
                 [] {
                     return new SpeakerProcessEngine(QCoreApplication::applicationFilePath(),
                                                     {QString::fromLatin1(SpeakerProcess::Flag)});
                 }}
        , sharing(&share, &schemeHandlers)
    {
    }
    Haptics haptics;
    DesktopStoreReview storeReview;
    XdgSchemeHandlers schemeHandlers;
    DesktopShareService share;
    DesktopAudioSession audioSession;
    SpeechPlatform speech;
    Sharing sharing;
};

std::unique_ptr<PersistenceController> TomelyApp::makeStore(QStringList &steps)
{
    steps.append(QStringLiteral("store"));
    return std::make_unique<PersistenceController>(AppFolders::storePath());
}

namespace {

void configureProxy()
{
    ProxyConfiguration proxy;
    proxy.printRequestBodies = false;
    proxy.printResponseBodies = false;
    proxy.dnsOverTLS = true;
    proxy.stableClientIdentifier = true; // kept in the app's preferences
    ProxyConfiguration::configure(proxy);
}

} // namespace

TomelyApp::TomelyApp(QNetworkAccessManager *network, Mode mode)
    : m_preferences(std::make_unique<Preferences>(AppFolders::preferencesPath()))
    , m_ownNetwork(network ? nullptr : Network::makeManager())
    , m_network(network ? network : m_ownNetwork.get())
    , m_keyring(std::make_unique<KeychainSecretStore>())
    , m_store(makeStore(m_steps))
    , persistenceController(*m_store)
{
    Preferences *prefs = m_preferences.get();
    PersistenceController::setShared(m_store.get());
    m_syncEvents = std::make_unique<SyncEventCenter>();
    m_syncSettings = std::make_unique<SyncSettings>(prefs, m_keyring.get(), m_syncEvents.get());
    m_aiSettings = std::make_unique<AIServiceSettings>(prefs);
    // "Same as the App" answers in the language the app's texts are shown in
    // (on the command line: would be shown in).
    m_aiSettings->setAppLanguage(Translations::chooseLanguage(
        Translations::wantedLanguages(QProcessEnvironment::systemEnvironment())));
    m_analytics = std::make_unique<AnalyticsClient>(m_network);
    m_catalogue = std::make_unique<iTunesSearchManager>(m_network, prefs);
    m_covers = std::make_unique<CoverLoader>(m_network, AppFolders::coverFolder());
    m_transfer = std::make_unique<TransferSupport>(makeTransferSupport(m_catalogue.get()));
    // What the command line uses too.
    m_services.provide(prefs);
    m_services.provide(m_keyring.get());
    m_services.provide(m_store.get());
    m_services.provide(m_syncEvents.get());
    m_services.provide(m_syncSettings.get());
    m_services.provide(m_aiSettings.get());
    m_services.provide(m_analytics.get()); // on the command line never configured: sends nothing
    m_services.provide(m_catalogue.get());
    m_services.provide(m_transfer.get());
    m_services.provide(m_network);
    if (mode == Mode::CommandLine) {
        configureProxy();
        m_steps.append(QStringLiteral("proxy"));
        return;
    }
    m_platform = std::make_unique<Platform>(prefs);
    m_services.provide(m_covers.get());
    m_services.provide(&m_theme);
    m_services.provide(&m_platform->haptics);
    m_services.provide<StoreReview>(&m_platform->storeReview);
    m_services.provide<SchemeHandlers>(&m_platform->schemeHandlers);
    m_services.provide<ShareService>(&m_platform->share);
    m_services.provide(&m_platform->speech);
    m_services.provide(&m_platform->sharing);
    // The sync monitor is made the first time something asks for it (the
    // settings screen does) and lives as long as the app.
    m_services.provideOnFirstUse<SyncMonitor>([this] {
        m_syncMonitor =
            std::make_unique<SyncMonitor>(std::make_unique<SystemNetworkPathMonitor>(), m_syncEvents.get());
        return m_syncMonitor.get();
    });

    prefs->registerDefaults({{QString::fromLatin1(Preferences::HapticFeedback), true},
                             {QString::fromLatin1(Preferences::AppOpenCount), 0},
                             {QString::fromLatin1(Preferences::OnboardingPresented), false},
                             {QString::fromLatin1(Preferences::FirstAppOpen), false}});
    m_steps.append(QStringLiteral("defaults"));

    AnalyticsClient *analytics = m_analytics.get();
    AnalyticsClient::Configuration configuration;
    configuration.appID = PlatformInfo::analyticsAppID();
    configuration.endpoint = AnalyticsClient::defaultEndpoint(*prefs);
    analytics->configure(configuration);
    analytics->start();
    m_steps.append(QStringLiteral("analytics"));

    analytics->signal(QStringLiteral("appLaunched"));
    m_steps.append(QStringLiteral("appLaunched"));

    configureProxy();
    m_steps.append(QStringLiteral("proxy"));

    prefs->setFirstAppOpen(false);
    m_steps.append(QStringLiteral("firstAppOpen"));

    m_theme.tintAlerts();
    m_steps.append(QStringLiteral("alertTint"));

    if (qEnvironmentVariableIsEmpty("TOMELY_APPEARANCE"))
        m_appearance = std::make_unique<DesktopAppearance>(&m_theme);
}

TomelyApp::~TomelyApp()
{
    PersistenceController::setShared(nullptr);
}
