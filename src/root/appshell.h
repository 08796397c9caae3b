#pragma once

#include "app/qmlnetworkpolicy.h"
#include "root/tomelyapp.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QQuickWindow;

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
    // loading, for a window that is not drawn at once), and the app's work on
    // the library (sync, changes saved by the command line) starts with it. `then` runs once it is on screen;
    // a library that cannot be shown ends the app with exit code 4.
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
    std::function<void()> m_afterLibrary;
    bool m_libraryBuilt = false;
};
