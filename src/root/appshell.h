#pragma once

#include "app/qmlnetworkpolicy.h"
#include "root/tomelyapp.h"

#include <QCommandLineOption>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QCommandLineParser;
class QQuickWindow;
class NetworkPathMonitor;
class SyncEngine;

// What every start of the app shares, the app itself and the screens tool:
// the process's identity and look, the window options, and the window on its
// engine with the library built right after the first frame.
namespace AppStart {

// Name, organisation and version: needed before the first option is read.
void setIdentity();
// Icon, desktop entry, controls style and font, once the application exists.
void setLook();

// The window options a user may give: light or dark, the data folder and the
// window size.
struct WindowOptions
{
    void addTo(QCommandLineParser &parser) const;
    // Sets what the services read once when they start; call before they do.
    void applyEnvironment(const QCommandLineParser &parser) const;
    // The size asked for, if any; an invalid size otherwise.
    QSize size(const QCommandLineParser &parser) const;

    const QCommandLineOption appearance{QStringLiteral("appearance"), QStringLiteral("light or dark."),
                                        QStringLiteral("mode")};
    const QCommandLineOption dataDir{QStringLiteral("data-dir"),
                                     QStringLiteral("Keep the library and preferences in <dir>."),
                                     QStringLiteral("dir")};
    const QCommandLineOption windowSize{
        QStringLiteral("size"), QStringLiteral("Window size, for example 1280x800."), QStringLiteral("WxH")};
};

} // namespace AppStart

// The window of the app on its engine. The engine fetches nothing over the
// network itself (covers come through the image providers) and its warnings
// are kept for the self-test.
class AppShell : public QObject
{
    Q_OBJECT

public:
    explicit AppShell(TomelyApp &app);
    ~AppShell() override;

    // Loads the window and the screen tour that brings up screens by name;
    // false when either could not be made.
    bool load(QSize size = QSize(),
              const QUrl &tour = QUrl(QStringLiteral("qrc:/qt/qml/Tomely/ScreenTour.qml")));

    QQuickWindow *window() const { return m_window; }
    QQmlApplicationEngine &engine() { return m_engine; }
    // Every QML warning so far, except covers that could not be loaded.
    const QStringList &qmlWarnings() const { return m_qmlWarnings; }

    // The library is built after the window's first frame (or a second after
    // loading, for a window that is not drawn at once), and the sync engine
    // starts with it. `then` runs once it is on screen; a library that cannot
    // be shown ends the app with exit code 4.
    void buildLibraryAfterFirstFrame(std::function<void()> then = {});

    // Brings up a screen by name, through the tour given to load().
    bool showScreen(const QString &name);
    void resetScreens();

private:
    void buildLibrary();

    TomelyApp &m_app;
    OfflineQmlNetworkFactory m_offline; // outlives the engine
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
    QObject *m_tour = nullptr;
    QStringList m_qmlWarnings;
    std::unique_ptr<NetworkPathMonitor> m_syncNetwork;
    std::unique_ptr<SyncEngine> m_sync;
    std::function<void()> m_afterLibrary;
    bool m_libraryBuilt = false;
};
