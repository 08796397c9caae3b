#include "app/coverloader.h"
#include "app/demonetwork.h"
#include "app/log.h"
#include "app/network.h"
#include "app/preferences.h"
#include "app/qmlnetworkpolicy.h"
#include "app/theme.h"
#include "app/tomelyapp.h"
#include "assistant/demoanswer.h"
#include "library/demolibrary.h"
#include "search/democatalogue.h"
#include "store/persistencecontroller.h"
#include "store/syncengine.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrlQuery>
#include <chrono>
#include <cstdio>
#include <cstring>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

namespace {
// Screenshots are drawn offscreen unless a platform was chosen.
void preferOffscreenForScreenshots(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--screenshot", 12) == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

// The demo mode answers the catalogue and the AI service inside the app, from
// sample answers under the reserved .invalid domain, so that every state of
// the screens can be shown without a network. The screen chooses how the
// sample answer streams.
void installDemoServices(const QString &screen)
{
    auto *network = new DemoNetworkManager(QCoreApplication::instance());
    network->setAutoDeleteReplies(false);
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    network->addRoute(
        QString::fromLatin1(DemoCatalogue::Host), [](const QNetworkRequest &request, const QByteArray &) {
            const QString term =
                QUrlQuery(request.url()).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
            const DemoCatalogue::Answer sample = DemoCatalogue::answer(term);
            DemoNetworkManager::Answer answer;
            answer.status = sample.status;
            answer.contentType = sample.status == 200 ? "application/json" : "text/html";
            answer.chunks = {sample.body};
            answer.delayMs = sample.delayMs;
            return answer;
        });
    DemoAnswer::Mode mode = DemoAnswer::Mode::Complete;
    if (screen == QLatin1String("detail-streaming") || screen == QLatin1String("detail-stopped"))
        mode = DemoAnswer::Mode::Partial;
    else if (screen == QLatin1String("detail-length"))
        mode = DemoAnswer::Mode::LengthLimit;
    else if (screen == QLatin1String("detail-long-error"))
        mode = DemoAnswer::Mode::GatewayPage;
    else if (screen == QLatin1String("detail-generating") || screen == QLatin1String("detail-wait"))
        mode = DemoAnswer::Mode::Silent;
    else if (screen == QLatin1String("detail-error"))
        mode = DemoAnswer::Mode::RateLimited;
    network->addRoute(QString::fromLatin1(DemoAnswer::Host),
                      [mode](const QNetworkRequest &, const QByteArray &) {
                          const DemoAnswer::Stream sample = DemoAnswer::stream(mode);
                          DemoNetworkManager::Answer answer;
                          answer.status = sample.status;
                          answer.contentType = sample.contentType;
                          answer.chunks = sample.chunks;
                          answer.delayMs = 8;
                          answer.stall = sample.stall;
                          return answer;
                      });
    Network::setManager(network);
    qputenv("TOMELY_CATALOGUE_URL", QByteArray("https://") + DemoCatalogue::Host + "/search");
    qputenv("TOMELY_PROXY_URL", QByteArray("https://") + DemoAnswer::Host);
}

// Prints the monotonic clock in nanoseconds under `label`, at once.
void printClock(const char *label)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%s %lld\n", label, static_cast<long long>(std::chrono::nanoseconds(now).count()));
    std::fflush(stdout);
}

// The command line. Its texts are needed before there is a window system
// (--help, --version) and after.
struct Options
{
    Options()
    {
        parser.setApplicationDescription(QStringLiteral("A reading companion."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({selfTest, screenshot, screen, appearance, dataDir, seedDemo, size, firstFrame});
    }

    QCommandLineParser parser;
    const QCommandLineOption selfTest{
        QStringLiteral("self-test"),
        QStringLiteral("Show every screen offscreen once and exit; fails on QML errors.")};
    const QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the window to <file> and exit."),
                                        QStringLiteral("file")};
    const QCommandLineOption screen{
        QStringLiteral("screen"),
        QStringLiteral("The screen to show: library, no-results, sort-menu, search, reopened-search, "
                       "settings, reopened-settings, sync-server, onboarding; detail and alert (the "
                       "removal alert) show the library's first book, so they need a library "
                       "(--data-dir) or --seed-demo; with --seed-demo also search-results, "
                       "search-expanded, search-loading, search-nothing, search-error, search-remove, "
                       "detail-answer, detail-streaming, detail-generating, detail-error, "
                       "detail-question, detail-ask-answer, detail-wait, detail-remove, "
                       "detail-options, detail-share, detail-expanded, detail-stopped, detail-length, "
                       "detail-long-error, detail-sources."),
        QStringLiteral("name"), QStringLiteral("library")};
    const QCommandLineOption appearance{QStringLiteral("appearance"), QStringLiteral("light or dark."),
                                        QStringLiteral("mode")};
    const QCommandLineOption dataDir{QStringLiteral("data-dir"),
                                     QStringLiteral("Keep the library and preferences in <dir>."),
                                     QStringLiteral("dir")};
    const QCommandLineOption seedDemo{QStringLiteral("seed-demo"),
                                      QStringLiteral("Fill an empty library with sample books and covers.")};
    const QCommandLineOption size{
        QStringLiteral("size"), QStringLiteral("Window size, for example 1280x800."), QStringLiteral("WxH")};
    const QCommandLineOption firstFrame{
        QStringLiteral("first-frame"),
        QStringLiteral("Exit as soon as the first frame is drawn (start-up timing).")};
};

// --help and --version print and exit before any window system is touched,
// so they work without a display.
void answerHelpOrVersion(int argc, char *argv[])
{
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        for (const char *flag : {"-h", "--help", "--help-all", "-?", "-v", "--version"})
            asked = asked || std::strcmp(arg, flag) == 0;
    }
    if (!asked)
        return;
    QCoreApplication app(argc, argv);
    Options options;
    options.parser.process(app); // exits after printing
}

bool showScreen(QObject *window, const QString &name)
{
    bool shown = false;
    QMetaObject::invokeMethod(window, "showScreen", Q_RETURN_ARG(bool, shown), Q_ARG(QString, name));
    return shown;
}
} // namespace

int main(int argc, char *argv[])
{
    tomely::installMessageHandler();
    QCoreApplication::setApplicationName(QStringLiteral("Tomely"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tomely"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOMELY_VERSION));
    answerHelpOrVersion(argc, argv);
    preferOffscreenForScreenshots(argc, argv);
    QGuiApplication app(argc, argv);
    // The app icon picture is also the window's icon; the desktop entry of the
    // same name carries it to launchers and task bars.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tomely/assets/AppIconPreview.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tomely.Tomely"));

    Options options;
    const QCommandLineOption &selfTest = options.selfTest;
    const QCommandLineOption &screenshot = options.screenshot;
    const QCommandLineOption &screen = options.screen;
    const QCommandLineOption &appearance = options.appearance;
    const QCommandLineOption &dataDir = options.dataDir;
    const QCommandLineOption &seedDemo = options.seedDemo;
    const QCommandLineOption &size = options.size;
    const QCommandLineOption &firstFrame = options.firstFrame;
    QCommandLineParser &parser = options.parser;
    parser.process(app);

    // Both are read once, when the services start.
    if (parser.isSet(dataDir))
        qputenv("TOMELY_DATA_DIR", parser.value(dataDir).toLocal8Bit());
    if (parser.isSet(appearance))
        qputenv("TOMELY_APPEARANCE", parser.value(appearance).toLocal8Bit());

    TomelyApp tomely;

    const QString screenName = parser.value(screen);
    if (parser.isSet(seedDemo)) {
        DemoLibrary::seed(PersistenceController::shared().viewContext());
        installDemoServices(screenName);
    }
    if (parser.isSet(screenshot) && screenName != QLatin1String("onboarding"))
        Preferences::shared()->setOnboardingPresented(true); // a picture of one screen, not of the first run

    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setFont(Theme::shared()->bodyFont());

    // Screens show text from outside (answers, descriptions): the engine itself
    // fetches nothing over the network; covers come through the providers.
    OfflineQmlNetworkFactory offline;
    QQmlApplicationEngine engine;
    QStringList qmlWarnings;
    // The engine's warnings are printed here: a cover that cannot be loaded
    // keeps its placeholder, is not a fault of the screens, and the cover
    // loader has already said so once for its address.
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, &app, [&qmlWarnings](const QList<QQmlError> &warnings) {
        for (const QQmlError &w : warnings) {
            if (w.toString().contains(QLatin1String("QML QQuickImage")))
                continue;
            qWarning("%s", qPrintable(w.toString()));
            qmlWarnings.append(w.toString());
        }
    });
    engine.setNetworkAccessManagerFactory(&offline);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    installImageProviders(&engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tomely/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    // The books are read on a worker thread from here on, while the window
    // draws its first frame and then builds the library, which waits for them.
    // (Reading them any sooner only slows the window down.)
    tomely.persistenceController.readInBackground();

    if (parser.isSet(size)) {
        const QStringList wh = parser.value(size).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
            window->resize(wh[0].toInt(), wh[1].toInt());
    }

    // What the chosen mode does once the library is on screen.
    std::function<void()> afterLibrary;
    int selfTestStep = 0;
    std::function<void()> nextSelfTestScreen;
    if (parser.isSet(firstFrame)) {
        // The moments of the first frame and of the first frame with the
        // library on the monotonic clock, for whoever timed the start;
        // shutting down is not part of starting.
        afterLibrary = [window] {
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [] {
                    printClock("library-frame-clock-ns");
                    QCoreApplication::exit(0);
                },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            window->update();
        };
    } else if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        // Let the library settle (covers from the cache), show the screen, let
        // its animations end, then grab.
        afterLibrary = [window, file, screenName] {
            QTimer::singleShot(600, window, [window, file, screenName] {
                if (!showScreen(window, screenName)) {
                    qCritical("Unknown screen, or nothing to show on it: %s (detail and alert need a book)",
                              qPrintable(screenName));
                    QCoreApplication::exit(1);
                    return;
                }
                QTimer::singleShot(2000, window, [window, file] {
                    const bool saved = window->grabWindow().save(file);
                    QCoreApplication::exit(saved ? 0 : 1);
                });
            });
        };
    } else if (parser.isSet(selfTest)) {
        // Every screen in turn; a QML error on any of them fails the run.
        const QStringList screens = {QStringLiteral("library"),    QStringLiteral("sort-menu"),
                                     QStringLiteral("search"),     QStringLiteral("settings"),
                                     QStringLiteral("onboarding"), QStringLiteral("detail")};
        nextSelfTestScreen = [&, screens] {
            if (selfTestStep >= screens.size()) {
                QCoreApplication::exit(qmlWarnings.isEmpty() ? 0 : 3);
                return;
            }
            QMetaObject::invokeMethod(window, "resetScreens");
            showScreen(window, screens.at(selfTestStep++));
            QTimer::singleShot(400, window, [&] { nextSelfTestScreen(); });
        };
        afterLibrary = [&] { QTimer::singleShot(0, window, [&] { nextSelfTestScreen(); }); };
        QTimer::singleShot(30'000, &app, [] { QCoreApplication::exit(2); });
    }

    // The first frame shows the library's launch view; the library itself is
    // built right after it. The sync engine mirrors the library to the sync
    // server of the settings (at start, after saves, every few minutes, with
    // back-off after failures); it starts with the library, since both wait
    // for the store's books.
    std::unique_ptr<SyncEngine> sync;
    bool libraryBuilt = false;
    auto buildLibrary = [&] {
        if (libraryBuilt)
            return;
        libraryBuilt = true;
        bool shown = false;
        QMetaObject::invokeMethod(window, "showLibrary", Q_RETURN_ARG(bool, shown));
        sync = std::make_unique<SyncEngine>(tomely.persistenceController.viewContext());
        sync->start();
        if (!shown) {
            qCritical("The library could not be shown.");
            QCoreApplication::exit(4);
            return;
        }
        if (afterLibrary)
            afterLibrary();
    };
    const auto once = Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection);
    if (parser.isSet(firstFrame))
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [] { printClock("first-frame-clock-ns"); }, once);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, buildLibrary, once);
    // A window that is not drawn at once (started hidden, on another desktop)
    // still gets its library, and the sync its start.
    QTimer::singleShot(1000, window, buildLibrary);
    return app.exec();
}
