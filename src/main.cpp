#include "app/tomelyapp.h"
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

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tomely"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tomely"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TOMELY_VERSION));
    // The app icon picture is also the window's icon; the desktop entry of the
    // same name carries it to launchers and task bars.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tomely/assets/AppIconPreview.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("tomely"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption selfTest(QStringLiteral("self-test"),
                                      QStringLiteral("Load the window, draw one frame and exit."));
    parser.addOption(selfTest);
    parser.process(app);

    TomelyApp tomely;

    // Mirrors the library to the sync server of the settings: at start, after
    // saves, every few minutes, with back-off after failures.
    SyncEngine sync(tomely.persistenceController.viewContext());
    sync.start();

    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tomely/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    if (parser.isSet(selfTest)) {
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (!window)
            return 1;
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        QTimer::singleShot(20'000, &app, [] { QCoreApplication::exit(2); });
    }
    return app.exec();
}
