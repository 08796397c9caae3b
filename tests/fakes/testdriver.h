#pragma once

#include "fakes/fakenetworkpath.h"
#include "fakes/fakesyncaccount.h"
#include "fakes/testenvironment.h"
#include "fakes/urlcapture.h"
#include "store/syncmonitor.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <memory>

// What a Qt Quick test of a screen needs besides the screen: a fresh data
// folder with recorded haptics and review requests, every opened URL
// captured (no browser or mail program ever starts), the answers about
// registered programs, and a sync monitor whose events and network the test
// drives. Reached from QML as the context property "driver".
class TestDriver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SyncMonitor *monitor READ monitor NOTIFY monitorChanged)

public:
    TestDriver();
    ~TestDriver() override;

    SyncMonitor *monitor() const { return m_monitor.get(); }
    TestEnvironment &environment() { return m_env; }

    Q_INVOKABLE QStringList openedUrls() const;
    Q_INVOKABLE void clearOpenedUrls() { m_urls.opened.clear(); }
    Q_INVOKABLE void setHandled(const QString &scheme, bool handled);
    // How many questions about registered programs have been answered.
    Q_INVOKABLE int schemeAnswers() const { return m_env.schemes.answered; }
    Q_INVOKABLE int reviewRequests() const { return m_env.review.requests; }
    Q_INVOKABLE int hapticsFired() const { return int(m_env.haptics.fired.size()); }
    Q_INVOKABLE QStringList analyticsHistory() const;
    // The text last copied through the app's sharing.
    Q_INVOKABLE QString clipboardText() const;

    // type 0 setup, 1 import, 2 export; dates as ISO 8601 text, empty when
    // absent.
    Q_INVOKABLE void postSyncEvent(int type, const QString &start, const QString &end, bool succeeded);
    Q_INVOKABLE void setNetwork(bool satisfied) { m_network->deliver(satisfied); }
    Q_INVOKABLE void answerAccount(int status) { m_account.answer(SyncAccountStatus(status)); }
    // A new monitor, made as the app makes it on first use, after sync has
    // learnt `history`: "account" and "network" (numbers; absent: unknown),
    // "events" (a list of {type, start, end, succeeded, error: text}).
    Q_INVOKABLE void remakeMonitor(const QVariantMap &history);

Q_SIGNALS:
    void monitorChanged();

private:
    TestEnvironment m_env;
    UrlCapture m_urls;
    FakeSyncAccount m_account{&m_env.syncEvents};
    FakeNetworkPath *m_network;
    std::unique_ptr<SyncMonitor> m_monitor;
};
