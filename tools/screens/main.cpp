// tomely-screens: the app with every state of its screens at hand, for
// pictures, start-up timing and looking at a screen by hand. It starts the
// app as `tomely` does; --seed-demo adds sample books and answers the
// catalogue and the AI service inside the process.
#include "assistant/speakerprocess.h"
#include "demoanswer.h"
#include "democatalogue.h"
#include "demolibrary.h"
#include "demonetwork.h"

#include "app/coverloader.h"
#include "app/log.h"
#include "app/preferences.h"
#include "root/appshell.h"
#include "root/appstart.h"
#include "root/tomelyapp.h"
#include "root/translations.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <QUrlQuery>
#include <chrono>
#include <cstdio>
#include <cstring>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

namespace {
// The demo mode answers the catalogue and the AI service inside the app, from
// sample answers under the reserved .invalid domain, so that every state of
// the screens can be shown without a network. The screen chooses how the
// sample answer streams.
QNetworkAccessManager *installDemoServices(const QString &screen)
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
    qputenv("TOMELY_CATALOGUE_URL", QByteArray("https://") + DemoCatalogue::Host + "/search");
    qputenv("TOMELY_PROXY_URL", QByteArray("https://") + DemoAnswer::Host);
    return network;
}

// Prints the monotonic clock in nanoseconds under `label`, at once.
void printClock(const char *label)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%s %lld\n", label, static_cast<long long>(std::chrono::nanoseconds(now).count()));
    std::fflush(stdout);
}

struct Options
{
    Options()
    {
        parser.setApplicationDescription(QStringLiteral("Tomely's screens, for pictures and timing."));
        parser.addHelpOption();
        window.addTo(parser);
        parser.addOptions({screenshot, screen, seedDemo, firstFrame, textScale});
    }

    QCommandLineParser parser;
    AppStart::WindowOptions window;
    const QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the window to <file> and exit."),
                                        QStringLiteral("file")};
    const QCommandLineOption screen{
        QStringLiteral("screen"),
        QStringLiteral(
            "The screen to show: library, no-results, sort-menu, search, reopened-search, "
            "settings, reopened-settings, sync-server, support, onboarding; detail and alert (the "
            "removal alert) show the library's first book, so they need a library "
            "(--data-dir) or --seed-demo; with --seed-demo also search-results, "
            "search-expanded, search-loading, search-nothing, search-error, search-remove, "
            "detail-answer, detail-streaming, detail-generating, detail-error, "
            "detail-question, detail-ask-answer, detail-wait, detail-remove, "
            "detail-options, detail-share, detail-expanded, detail-stopped, detail-length, "
            "detail-long-error, detail-sources, import-progress, import-summary. Without --screenshot the "
            "window stays open."),
        QStringLiteral("name"), QStringLiteral("library")};
    const QCommandLineOption seedDemo{QStringLiteral("seed-demo"),
                                      QStringLiteral("Fill an empty library with sample books and covers, "
                                                     "and answer the catalogue and the AI service inside.")};
    const QCommandLineOption textScale{
        QStringLiteral("text-scale"),
        QStringLiteral("Draw the text styles at <factor> times their size (1.25, 1.5), as a larger "
                       "system font does; the same as TOMELY_TEXT_SCALE."),
        QStringLiteral("factor")};
    const QCommandLineOption firstFrame{
        QStringLiteral("first-frame"),
        QStringLiteral("Exit as soon as the first frame is drawn (start-up timing).")};
};
} // namespace

int main(int argc, char *argv[])
{
    // The child that reads one answer aloud (see SpeakerProcessEngine).
    if (const int code =
            SpeakerProcess::runIfAsked(argc, argv, [](QCoreApplication &app) { Translations::install(app); });
        code >= 0)
        return code;
    tomely::installMessageHandler(); // before anything can log
    AppStart::setIdentity();
    // Pictures are drawn offscreen unless a platform was chosen.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--screenshot", 12) == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    Translations::install(app); // before any text is made
    Options options;
    options.parser.process(app);
    options.window.applyEnvironment(options.parser);
    if (options.parser.isSet(options.textScale))
        qputenv("TOMELY_TEXT_SCALE", options.parser.value(options.textScale).toLocal8Bit());
    AppStart::setLook();

    const QString screenName = options.parser.value(options.screen);
    const bool picture = options.parser.isSet(options.screenshot);
    QNetworkAccessManager *demoNetwork = nullptr;
    if (options.parser.isSet(options.seedDemo))
        demoNetwork = installDemoServices(screenName);
    TomelyApp tomely(demoNetwork);
    if (options.parser.isSet(options.seedDemo))
        DemoLibrary::seed(tomely.persistenceController.viewContext(), tomely.services().get<CoverLoader>());
    if (options.parser.isSet(options.seedDemo) && screenName == QLatin1String("detail-stopped")) {
        // The saved answer that the stopped one leaves in place.
        ObjectContext *context = tomely.persistenceController.viewContext();
        for (TMBook *book : context->books())
            book->setText(
                TMBook::Attribute::Summary,
                QStringLiteral("Elizabeth Bennet and Mr. Darcy overcome pride and prejudice on the way "
                               "to marriage."));
        context->save();
    }
    if (picture && screenName != QLatin1String("onboarding"))
        tomely.services().get<Preferences>()->setOnboardingPresented(
            true); // a picture of one screen, not of the first run

    AppShell shell(tomely);
    if (!shell.load(options.window.size(options.parser),
                    QUrl(QStringLiteral("qrc:/qt/qml/TomelyScreens/ScreenDriver.qml"))))
        return 1;
    QQuickWindow *window = shell.window();

    std::function<void()> afterLibrary;
    if (options.parser.isSet(options.firstFrame)) {
        // The moments of the first frame and of the first frame with the
        // library on the monotonic clock, for whoever timed the start;
        // shutting down is not part of starting.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [] { printClock("first-frame-clock-ns"); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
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
    } else {
        // Let the library settle (covers from the cache), show the screen, let
        // its animations end, then grab (or leave the window open).
        const QString file = options.parser.value(options.screenshot);
        afterLibrary = [&shell, window, file, screenName, picture] {
            QTimer::singleShot(600, window, [&shell, window, file, screenName, picture] {
                if (!shell.showScreen(screenName)) {
                    qCritical("Unknown screen, or nothing to show on it: %s (detail and alert need a book)",
                              qPrintable(screenName));
                    QCoreApplication::exit(1);
                    return;
                }
                if (!picture)
                    return;
                // A picture of a screen that printed QML warnings fails too.
                QTimer::singleShot(2000, window, [&shell, window, file] {
                    const bool saved = window->grabWindow().save(file);
                    QCoreApplication::exit(!saved ? 1 : shell.qmlWarnings().isEmpty() ? 0 : 3);
                });
            });
        };
    }
    shell.buildLibraryAfterFirstFrame(afterLibrary);
    return app.exec();
}
