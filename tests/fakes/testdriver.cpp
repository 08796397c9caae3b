/*
 * Lets a QML screen test steer and observe the app around it: opened URLs, copied text and
 * analytics are read back, while sync events, scheme answers and network state are fed in. Events
 * are posted to the environment's event center, on which the monitor made here is also built.
 * Replacing the monitor replaces the fake network path with it, so later network calls reach the
 * new pair.
 */
#include "fakes/testdriver.h"

#include "app/analytics.h"
#include "store/syncmonitor.h"

// The monitor is handed ownership of the fake path; m_network only borrows it for steering, so it
// is valid no longer than that monitor.
TestDriver::TestDriver()
    : m_network(new FakeNetworkPath)
    , m_monitor(
          std::make_unique<SyncMonitor>(std::unique_ptr<NetworkPathMonitor>(m_network), &m_env.syncEvents))
{
    m_env.services.provide(m_monitor.get());
}

TestDriver::~TestDriver() = default;

QStringList TestDriver::openedUrls() const
{
    QStringList urls;
    for (const QUrl &url : m_urls.opened)
        urls.append(url.toString(QUrl::FullyEncoded));
    return urls;
}

void TestDriver::setHandled(const QString &scheme, bool handled)
{
    if (handled)
        m_env.schemes.handled.insert(scheme);
    else
        m_env.schemes.handled.remove(scheme);
}

QStringList TestDriver::analyticsHistory() const
{
    return const_cast<TestEnvironment &>(m_env).analytics().history();
}

QString TestDriver::clipboardText() const
{
    return m_env.share.lastCopied();
}

void TestDriver::postSyncEvent(int type, const QString &start, const QString &end, bool succeeded)
{
    SyncEvent event;
    event.type = type;
    event.startDate = QDateTime::fromString(start, Qt::ISODate);
    event.endDate = QDateTime::fromString(end, Qt::ISODate);
    event.succeeded = succeeded;
    // A failure gets its error only with a valid end date; with an empty `end` the event has
    // succeeded false and no error.
    if (!succeeded && event.endDate.isValid())
        event.error = SyncError{1, QStringLiteral("The sync server refused the change")};
    m_env.syncEvents.post(event);
}

void TestDriver::remakeMonitor(const QVariantMap &history)
{
    SyncHistory kept;
    for (const QVariant &item : history.value(QStringLiteral("events")).toList()) {
        const QVariantMap map = item.toMap();
        SyncEvent event;
        event.type = map.value(QStringLiteral("type")).toInt();
        event.startDate = QDateTime::fromString(map.value(QStringLiteral("start")).toString(), Qt::ISODate);
        event.endDate = QDateTime::fromString(map.value(QStringLiteral("end")).toString(), Qt::ISODate);
        event.succeeded = map.value(QStringLiteral("succeeded")).toBool();
        const QString error = map.value(QStringLiteral("error")).toString();
        if (!error.isEmpty())
            event.error = SyncError{map.value(QStringLiteral("code"), -1).toInt(), error};
        // The type indexes kept.events, so values outside 0 to 2 are dropped, and a later item of
        // one type replaces an earlier one.
        if (event.type >= 0 && event.type < 3)
            kept.events[event.type] = event;
    }
    if (history.contains(QStringLiteral("account")))
        kept.accountStatus = SyncAccountStatus(history.value(QStringLiteral("account")).toInt());
    if (history.contains(QStringLiteral("network")))
        kept.networkAvailable = history.value(QStringLiteral("network")).toBool();
    // The history is in place before the new monitor is built, so it is there to be read from the
    // start.
    m_account.kept = kept;
    m_network = new FakeNetworkPath;
    m_monitor =
        std::make_unique<SyncMonitor>(std::unique_ptr<NetworkPathMonitor>(m_network), &m_env.syncEvents);
    m_env.services.provide(m_monitor.get());
    Q_EMIT monitorChanged();
}
