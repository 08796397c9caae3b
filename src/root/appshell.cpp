#include "root/appshell.h"

#include "app/coverloader.h"
#include "store/persistencecontroller.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>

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
    m_app.startLibraryWork();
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
