#include "app/analytics.h"
#include "app/platforminfo.h"
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "app/theme.h"
#include "fakes/testenvironment.h"
#include "root/appstart.h"
#include "root/tomelyapp.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/syncengine.h"
#include "store/syncmonitor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

class TestTomelyApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startupOnFreshDataFolder();
    void firstAppOpenIsFalseAfterEveryStart();
    void libraryWorkTakesInWhatOthersSave();
    void desktopEntryNamesTheWindowClass();
};

void TestTomelyApp::startupOnFreshDataFolder()
{
    TestEnvironment env;
    ProxyConfiguration::resetForTesting();
    TomelyApp app;

    QCOMPARE(&app.persistenceController, PersistenceController::shared());
    QCOMPARE(app.services().get<PersistenceController>(), &app.persistenceController);
    // The sync monitor is not made at start; the first ask makes it, and
    // every later ask gets the same one.
    QVERIFY(!app.services().isMade<SyncMonitor>());
    SyncMonitor *monitor = app.services().get<SyncMonitor>();
    QVERIFY(monitor);
    QVERIFY(app.services().isMade<SyncMonitor>());
    QCOMPARE(app.services().get<SyncMonitor>(), monitor);
    // It listens where the app's sync reports.
    SyncEvent setup;
    setup.startDate = QDateTime::currentDateTime();
    app.services().get<SyncEventCenter>()->post(setup);
    QTRY_COMPARE(monitor->setupState().kind, SyncState::Kind::InProgress);
    QVERIFY(!app.persistenceController.loadError());
    QVERIFY(QFile::exists(env.storePath()));

    // Direct reads of the store see the registered defaults before any screen
    // wrote them.
    Preferences *prefs = app.services().get<Preferences>();
    QCOMPARE(prefs->boolValue("hapticFeedback"), true);
    QCOMPARE(prefs->integerValue("appOpenCount", -1), 0);
    QCOMPARE(prefs->boolValue("onboardingPresented", true), false);
    QVERIFY(!prefs->contains("hapticFeedback")); // registered, not written

    const AnalyticsClient *analytics = app.services().get<AnalyticsClient>();
    QVERIFY(analytics->isStarted());
    QCOMPARE(analytics->history(), QStringList{QStringLiteral("appLaunched")});
    QCOMPARE(analytics->configuration().appID, PlatformInfo::analyticsAppID());

    QVERIFY(ProxyConfiguration::isConfigured());
    const ProxyConfiguration proxy = ProxyConfiguration::current();
    QCOMPARE(proxy.printRequestBodies, false);
    QCOMPARE(proxy.printResponseBodies, false);
    QCOMPARE(proxy.stableClientIdentifier, true);
    // A second configuration in the same process is refused.
    QVERIFY(!ProxyConfiguration::configure(ProxyConfiguration()));
    QCOMPARE(ProxyConfiguration::current().stableClientIdentifier, true);

    // The stable identifier is made once and kept with the preferences.
    const QString id = ProxyConfiguration::clientIdentifier(prefs);
    QVERIFY(!QUuid::fromString(id).isNull());
    QCOMPARE(ProxyConfiguration::clientIdentifier(prefs), id);
    QCOMPARE(prefs->stringValue("proxyClientIdentifier"), id);

    const Theme *theme = app.services().get<Theme>();
    QCOMPARE(theme->alertTint(), theme->themeColor());
}

void TestTomelyApp::firstAppOpenIsFalseAfterEveryStart()
{
    TestEnvironment env;
    for (int start = 0; start < 2; ++start) {
        {
            Preferences earlier(env.dataDir() + QStringLiteral("/preferences.ini"));
            earlier.setFirstAppOpen(true); // the library counted a launch
            earlier.sync();
        }
        TomelyApp app;
        const Preferences *prefs = app.services().get<Preferences>();
        QCOMPARE(prefs->firstAppOpen(), false);
        QVERIFY(prefs->contains("firstAppOpen"));
    }
}

void TestTomelyApp::libraryWorkTakesInWhatOthersSave()
{
    TestEnvironment env;
    TomelyApp app;
    QVERIFY(!app.syncEngine()); // nothing works on the library before it is shown
    app.startLibraryWork();
    SyncEngine *engine = app.syncEngine();
    QVERIFY(engine);
    app.startLibraryWork();
    QCOMPARE(app.syncEngine(), engine);

    // A save of another process (the command line) shows in the app's context.
    {
        PersistenceController other(env.storePath());
        TMBook *book = other.viewContext()->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Saved elsewhere"));
        QVERIFY(!other.viewContext()->save());
    }
    ObjectContext *context = app.persistenceController.viewContext();
    QTRY_VERIFY_WITH_TIMEOUT(context->books().size() == 1, 20'000);
    QCOMPARE(context->books().first()->title(), QStringLiteral("Saved elsewhere"));
}

// Launchers group a window with its desktop entry by the entry's
// StartupWMClass, which must be the class X11 windows carry: the
// application name (the instance is the binary's name).
void TestTomelyApp::desktopEntryNamesTheWindowClass()
{
    AppStart::setIdentity();
    QFile entry(QStringLiteral(TOMELY_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList classes;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith("StartupWMClass="))
            classes << QString::fromUtf8(line.mid(int(sizeof("StartupWMClass=")) - 1)).trimmed();
    }
    QCOMPARE(classes, QStringList{QCoreApplication::applicationName()});
}

QTEST_MAIN(TestTomelyApp)
#include "tst_tomelyapp.moc"
