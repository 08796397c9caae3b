#include "app/log.h"
#include "app/renderer.h"
#include "assistant/speakerprocess.h"
#include "cli/commandline.h"
#include "cli/output.h"
#include "root/appshell.h"
#include "root/appstart.h"
#include "root/tomelyapp.h"
#include "root/translations.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

namespace {
// The command line. Its texts are needed before there is a window system
// (--help, --version) and after.
struct Options
{
    Options()
    {
        parser.setApplicationDescription(QStringLiteral("A reading companion.\n\n") +
                                         CommandLine::commandsHelp());
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("See the commands above."),
                                     QStringLiteral("[command [arguments]]"));
        parser.addHelpOption();
        parser.addVersionOption();
        window.addTo(parser);
        parser.addOption(selfTest);
    }

    QCommandLineParser parser;
    AppStart::WindowOptions window;
    const QCommandLineOption selfTest{
        QStringLiteral("self-test"),
        QStringLiteral("Show every screen offscreen once and exit; fails on QML errors.")};
};

// Options that do not reach our parser: the window system takes them
// (QGuiApplication removes them from the arguments).
void addWindowSystemOptions(QCommandLineParser &parser)
{
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
          "qwindowtitle", "title", "qwindowicon", "icon", "session", "name", "display", "qmljsdebugger"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "nograb", "dograb", "testability", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Options that are not understood are a usage error (exit 2) before any
// window system is touched, so the reason is given even without a display.
int refuseUnknownOptions(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Options options;
    options.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addWindowSystemOptions(options.parser);
    QString error;
    if (!options.parser.parse(arguments)) {
        error = options.parser.errorText();
    } else if (options.parser.isSet(options.window.dataDir) &&
               options.parser.value(options.window.dataDir).isEmpty()) {
        error = QStringLiteral("--data-dir takes a folder.");
    } else if (const QStringList words = options.parser.positionalArguments(); !words.isEmpty()) {
        // A command after a window option: it would open the window instead.
        error = QStringLiteral("“%1” goes first, and --appearance and --size are for the window only.")
                    .arg(words.first());
    } else if (const QString look = options.parser.value(options.window.appearance);
               options.parser.isSet(options.window.appearance) && look != QLatin1String("light") &&
               look != QLatin1String("dark")) {
        error = QStringLiteral("--appearance takes light or dark, not “%1”.").arg(look);
    } else if (options.parser.isSet(options.window.windowSize) &&
               !options.window.size(options.parser).isValid()) {
        error = QStringLiteral("--size takes a width and a height, such as 1280x800, not “%1”.")
                    .arg(options.parser.value(options.window.windowSize));
    } else {
        return -1;
    }
    const QByteArray why = ("tomely: " + error +
                            QStringLiteral("\nUsage: tomely [options] [command [arguments]]\n"
                                           "See “tomely --help”.\n"))
                               .toLocal8Bit();
    std::fwrite(why.constData(), 1, size_t(why.size()), stderr);
    return CommandLine::Misused;
}

// --help and --version print and exit before any window system is touched,
// so they work without a display; --self-test draws offscreen unless a
// platform was chosen.
void answerWithoutDisplay(int argc, char *argv[])
{
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        for (const char *flag : {"-h", "--help", "--help-all", "-?", "-v", "--version"})
            asked = asked || std::strcmp(argv[i], flag) == 0;
        if (std::strcmp(argv[i], "--self-test") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!asked)
        return;
    QCoreApplication app(argc, argv);
    Options options;
    // The parser prints and exits 0: a text that never reached standard
    // output (a full disk, a closed pipe) is a failure, with its reason.
    std::atexit([] {
        if (const QString why = CliOutput::finish(); !why.isEmpty())
            std::_Exit(CliOutput::fail(why));
    });
    options.parser.process(app); // exits after printing
}

// Every main screen in turn; a QML error on any of them fails the run.
class SelfTest
{
public:
    explicit SelfTest(AppShell &shell)
        : m_shell(shell)
    {
        // A run that hangs fails too.
        QTimer::singleShot(30'000, qApp, [] { QCoreApplication::exit(2); });
    }

    void next()
    {
        static const char *const screens[] = {"library",     "no-results", "sort-menu",  "search", "settings",
                                              "sync-server", "support",    "onboarding", "detail", "alert"};
        if (m_step >= int(std::size(screens))) {
            QCoreApplication::exit(m_shell.qmlWarnings().isEmpty() ? 0 : 3);
            return;
        }
        m_shell.resetScreens();
        m_shell.showScreen(QString::fromLatin1(screens[m_step++]));
        QTimer::singleShot(400, m_shell.window(), [this] { next(); });
    }

private:
    AppShell &m_shell;
    int m_step = 0;
};
} // namespace

int main(int argc, char *argv[])
{
    // The child that reads one answer aloud (see SpeakerProcessEngine).
    if (const int code =
            SpeakerProcess::runIfAsked(argc, argv, [](QCoreApplication &app) { Translations::install(app); });
        code >= 0)
        return code;
    // A command (src/cli) works without a display: no window system is
    // touched, and TomelyApp builds only the services that need none.
    if (CommandLine::isCommand(argc, argv)) {
        CommandLine::installLog();
        AppStart::setIdentity();
        QCoreApplication app(argc, argv);
        const CommandLine::Command command = CommandLine::read(argc, argv);
        if (command.exitCode)
            return *command.exitCode;
        TomelyApp tomely(nullptr, TomelyApp::Mode::CommandLine);
        return CommandLine::run(app, tomely, command);
    }
    tomely::installMessageHandler(); // before anything can log
    AppStart::setIdentity();
    if (const int code = refuseUnknownOptions(argc, argv); code >= 0)
        return code;
    answerWithoutDisplay(argc, argv);
    QGuiApplication app(argc, argv);
    Translations::install(app); // before any text is made
    Options options;
    options.parser.process(app);
    options.window.applyEnvironment(options.parser);
    AppStart::setLook();
    Renderer::chooseForThisMachine(); // before the first window

    TomelyApp tomely;
    AppShell shell(tomely);
    if (!shell.load(options.window.size(options.parser)))
        return 1;

    std::unique_ptr<SelfTest> selfTest;
    if (options.parser.isSet(options.selfTest)) {
        selfTest = std::make_unique<SelfTest>(shell);
        shell.buildLibraryAfterFirstFrame(
            [&] { QTimer::singleShot(0, shell.window(), [&] { selfTest->next(); }); });
    } else {
        shell.buildLibraryAfterFirstFrame();
    }
    return app.exec();
}
