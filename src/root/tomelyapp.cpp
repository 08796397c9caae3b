#include "root/tomelyapp.h"
#include "root/transfercatalogue.h"
#include "root/translations.h"

#include "app/aiservicesettings.h"
#include "app/analytics.h"
#include "app/appfolders.h"
#include "app/coverloader.h"
#include "app/desktopappearance.h"
#include "app/haptics.h"
#include "app/log.h"
#include "app/network.h"
#include "app/platforminfo.h"
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "app/schemehandlers.h"
#include "app/secretstore.h"
#include "app/sharing.h"
#include "app/storereview.h"
#include "app/theme.h"
#include "assistant/answerservice.h"
#include "assistant/audiosession.h"
#include "assistant/speakerprocess.h"
#include "copy/owncopies.h"
#include "search/itunessearchmanager.h"
#include "store/networkpath.h"
#include "store/persistencecontroller.h"
#include "store/savealert.h"
#include "store/syncengine.h"
#include "store/syncmonitor.h"
#include "store/syncsettings.h"
#include "store/tmbook.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>
#include <optional>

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

namespace {

// The app's one network path reading, passed on to a second listener: at
// start() the latest reading (when there is one) and then every new one.
class NetworkPathRelay final : public NetworkPathMonitor
{
public:
    using Start = std::function<std::optional<bool>()>;
    // `start` starts the source if it has not started yet and gives its
    // latest reading.
    NetworkPathRelay(NetworkPathMonitor *source, Start start)
        : m_source(source)
        , m_start(std::move(start))
    {
    }
    void start() override
    {
        connect(m_source, &NetworkPathMonitor::pathUpdated, this, &NetworkPathMonitor::pathUpdated);
        if (const std::optional<bool> latest = m_start())
            QTimer::singleShot(0, this, [this, satisfied = *latest] { Q_EMIT pathUpdated(satisfied); });
    }

private:
    NetworkPathMonitor *m_source;
    Start m_start;
};

// Which passages of the reader's copy ground a tool's answer.
GroundingKind groundingFor(BookToolType tool)
{
    switch (tool) {
    case BookToolType::Characters:
        return GroundingKind::Names;
    case BookToolType::Quotes:
        return GroundingKind::Quotable;
    case BookToolType::Chat:
        return GroundingKind::Words;
    default:
        return GroundingKind::Spread;
    }
}

void configureProxy()
{
    ProxyConfiguration proxy;
    proxy.printRequestBodies = false;
    proxy.printResponseBodies = false;
    proxy.stableClientIdentifier = true; // kept in the app's preferences
    ProxyConfiguration::configure(proxy);
}

} // namespace

TomelyApp::TomelyApp(QNetworkAccessManager *network, Mode mode)
    : m_preferences(std::make_unique<Preferences>(AppFolders::preferencesPath()))
    , m_ownNetwork(network ? nullptr : Network::makeManager())
    , m_network(network ? network : m_ownNetwork.get())
    , m_keyring(std::make_unique<KeychainSecretStore>())
    , m_store(std::make_unique<PersistenceController>(AppFolders::storePath()))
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
    const QString data = AppFolders::current().data;
    m_copies = std::make_unique<OwnCopies>(OwnCopies::indexPathIn(data), OwnCopies::copiesAreaIn(data));
    m_services.provide(m_copies.get());
    AnswerService::setPromptAddition(
        [copies = m_copies.get()](const TMBook &book, BookToolType tool, const QString &question) {
            return copies->addition(book.id().toString(QUuid::WithoutBraces).toUpper(), groundingFor(tool),
                                    question);
        });
    if (mode == Mode::CommandLine) {
        configureProxy();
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
    // Made when the window first shows it, once the books are read.
    m_services.provideOnFirstUse<SaveAlert>([this] {
        m_saveAlert = std::make_unique<SaveAlert>(persistenceController.viewContext());
        return m_saveAlert.get();
    });
    m_networkPath = std::make_unique<SystemNetworkPathMonitor>();
    QObject::connect(m_networkPath.get(), &NetworkPathMonitor::pathUpdated, m_networkPath.get(),
                     [this](bool satisfied) { m_networkReading = satisfied; });
    m_services.provideOnFirstUse<SyncMonitor>([this] {
        auto network = std::make_unique<NetworkPathRelay>(m_networkPath.get(), [this] {
            startNetworkPath();
            return m_networkReading;
        });
        m_syncMonitor = std::make_unique<SyncMonitor>(std::move(network), m_syncEvents.get());
        return m_syncMonitor.get();
    });

    prefs->registerDefaults({{QString::fromLatin1(Preferences::HapticFeedback), true},
                             {QString::fromLatin1(Preferences::AppOpenCount), 0},
                             {QString::fromLatin1(Preferences::OnboardingPresented), false},
                             {QString::fromLatin1(Preferences::FirstAppOpen), false}});

    AnalyticsClient *analytics = m_analytics.get();
    AnalyticsClient::Configuration configuration;
    configuration.appID = PlatformInfo::analyticsAppID();
    configuration.endpoint = AnalyticsClient::defaultEndpoint(*prefs);
    analytics->configure(configuration);
    analytics->start();

    analytics->signal(QStringLiteral("appLaunched"));

    configureProxy();

    prefs->setFirstAppOpen(false);

    m_theme.tintAlerts();

    if (qEnvironmentVariableIsEmpty("TOMELY_APPEARANCE"))
        m_appearance = std::make_unique<DesktopAppearance>(&m_theme);
}

void TomelyApp::startLibraryWork()
{
    if (m_syncEngine || !m_networkPath)
        return;
    m_syncEngine = std::make_unique<SyncEngine>(persistenceController.viewContext(), m_syncSettings.get(),
                                                m_syncEvents.get(), m_network);
    QObject::connect(m_networkPath.get(), &NetworkPathMonitor::pathUpdated, m_syncEngine.get(),
                     &SyncEngine::setNetworkAvailable);
    if (m_networkReading)
        m_syncEngine->setNetworkAvailable(*m_networkReading);
    startNetworkPath();
    m_syncEngine->start();
    // What the command line saves meanwhile shows in the window and goes to
    // the sync server like the window's own saves.
    persistenceController.followOutsideChanges();
}

void TomelyApp::startNetworkPath()
{
    if (m_networkPathStarted)
        return;
    m_networkPathStarted = true;
    m_networkPath->start();
}

TomelyApp::~TomelyApp()
{
    AnswerService::setPromptAddition({});
    // A change a failed save left in memory gets one more try.
    if (m_saveAlert && !m_saveAlert->saveBeforeQuitting())
        qCWarning(lcStore, "Quitting with changes that couldn’t be saved.");
    // The engine and the monitors go before what they use.
    m_saveAlert.reset();
    m_syncMonitor.reset();
    m_syncEngine.reset();
    PersistenceController::setShared(nullptr);
}
