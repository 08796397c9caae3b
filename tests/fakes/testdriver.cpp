#include "fakes/testdriver.h"

#include "app/analytics.h"
#include "store/syncmonitor.h"

TestDriver::TestDriver()
    : m_network(new FakeNetworkPath)
    , m_monitor(std::make_unique<SyncMonitor>(std::unique_ptr<NetworkPathMonitor>(m_network)))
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
    if (!succeeded && event.endDate.isValid())
        event.error = SyncError{1, QStringLiteral("The sync server refused the change")};
    SyncEventCenter::shared()->post(event);
}
