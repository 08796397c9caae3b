#include "root/appshell.h"

#include "app/coverloader.h"
#include "app/theme.h"
#include "store/networkpath.h"
#include "store/persistencecontroller.h"
#include "store/syncengine.h"
#include "store/syncsettings.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

namespace AppStart {

void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tomely"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tomely"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOMELY_VERSION));
}

void setLook()
{
    // The app icon picture is also the window's icon; the desktop entry of the
    // same name carries it to launchers and task bars.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tomely/assets/AppIconPreview.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tomely.Tomely"));
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setFont(Theme::defaultFont());
}

void WindowOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({appearance, dataDir, windowSize});
}

void WindowOptions::applyEnvironment(const QCommandLineParser &parser) const
{
    // Both are read once, when the services start.
    if (parser.isSet(dataDir))
        qputenv("TOMELY_DATA_DIR", parser.value(dataDir).toLocal8Bit());
    if (parser.isSet(appearance))
        qputenv("TOMELY_APPEARANCE", parser.value(appearance).toLocal8Bit());
}

QSize WindowOptions::size(const QCommandLineParser &parser) const
{
    const QStringList wh = parser.value(windowSize).split(QLatin1Char('x'));
    if (wh.size() != 2 || wh[0].toInt() <= 0 || wh[1].toInt() <= 0)
        return QSize();
    return QSize(wh[0].toInt(), wh[1].toInt());
}

} // namespace AppStart

AppShell::AppShell(TomelyApp &app)
    : m_app(app)
{
    // A cover that cannot be loaded keeps its placeholder, is not a fault of
    // the screens, and the cover loader has already said so once for its
    // address: every other warning is printed and kept.
    m_engine.setOutputWarningsToStandardError(false);
    connect(&m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
        for (const QQmlError &w : warnings) {
            if (w.toString().contains(QLatin1String("QML QQuickImage")))
                continue;
            qWarning("%s", qPrintable(w.toString()));
            m_qmlWarnings.append(w.toString());
        }
    });
    // Singletons and view models made by QML take the app's services.
    Services::attach(&m_engine, &app.services());
    m_engine.setNetworkAccessManagerFactory(&m_offline);
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    installImageProviders(&m_engine, app.services().get<CoverLoader>());
}

AppShell::~AppShell() = default;

bool AppShell::load(QSize size, const QUrl &tour)
{
    m_engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tomely/Main.qml")));
    if (m_engine.rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().constFirst());
    if (!m_window)
        return false;
    QQmlComponent tourComponent(&m_engine, tour);
    m_tour = tourComponent.createWithInitialProperties(
        {{QStringLiteral("window"), QVariant::fromValue(m_window)}});
    if (!m_tour) {
        qWarning("%s", qPrintable(tourComponent.errorString()));
        return false;
    }
    m_tour->setParent(m_window);
    // The books are read on a worker thread from here on, while the window
    // draws its first frame and then builds the library, which waits for them.
    // (Reading them any sooner only slows the window down.)
    m_app.persistenceController.readInBackground();
    if (size.isValid())
        m_window->resize(size);
    return true;
}

void AppShell::buildLibraryAfterFirstFrame(std::function<void()> then)
{
    m_afterLibrary = std::move(then);
    const auto once = Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection);
    connect(m_window, &QQuickWindow::frameSwapped, this, &AppShell::buildLibrary, once);
    // A window that is not drawn at once (started hidden, on another desktop)
    // still gets its library, and the sync its start.
    QTimer::singleShot(1000, this, &AppShell::buildLibrary);
}

void AppShell::buildLibrary()
{
    if (m_libraryBuilt)
        return;
    m_libraryBuilt = true;
    bool shown = false;
    QMetaObject::invokeMethod(m_window, "showLibrary", Q_RETURN_ARG(bool, shown));
    // The sync engine mirrors the library to the sync server of the settings
    // (at start, after saves, every few minutes, with back-off after
    // failures); it starts with the library, since both wait for the store's
    // books.
    m_sync = std::make_unique<SyncEngine>(
        m_app.persistenceController.viewContext(), m_app.services().get<SyncSettings>(),
        m_app.services().get<SyncEventCenter>(), m_app.services().get<QNetworkAccessManager>());
    // Its live feed follows the network path.
    m_syncNetwork = std::make_unique<SystemNetworkPathMonitor>();
    connect(m_syncNetwork.get(), &NetworkPathMonitor::pathUpdated, m_sync.get(),
            &SyncEngine::setNetworkAvailable);
    m_syncNetwork->start();
    m_sync->start();
    // What the command line saves meanwhile shows in the window and goes to
    // the sync server like the window's own saves.
    m_app.persistenceController.followOutsideChanges();
    if (!shown) {
        qCritical("The library could not be shown.");
        QCoreApplication::exit(4);
        return;
    }
    if (m_afterLibrary)
        m_afterLibrary();
}

bool AppShell::showScreen(const QString &name)
{
    bool shown = false;
    QMetaObject::invokeMethod(m_tour, "showScreen", Q_RETURN_ARG(bool, shown), Q_ARG(QString, name));
    return shown;
}

void AppShell::resetScreens()
{
    QMetaObject::invokeMethod(m_tour, "resetScreens");
}
