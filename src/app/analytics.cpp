/*
 * Collects named signals in memory and posts them in batches, one request at a time. signal() and
 * start() lead to scheduleFlush(), which picks between sending on the next turn of the event loop
 * and waiting for the timer; flush() builds and posts the batch, and its reply handler calls
 * scheduleFlush() again. Signals given before start() wait in the queue.
 */
#include "app/analytics.h"

#include "app/appconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

AnalyticsClient::AnalyticsClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_sessionID(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Single shot: scheduleFlush() arms it again whenever signals are left waiting.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AnalyticsClient::flush);
}

QUrl AnalyticsClient::defaultEndpoint(const Preferences &preferences)
{
    return QUrl(AppConfig::setting(preferences, "analyticsURL", "TOMELY_ANALYTICS_URL", QString()));
}

void AnalyticsClient::configure(const Configuration &configuration)
{
    m_config = configuration;
    // A batch size of 0 would post empty batches and never shorten the queue. The queue limit is
    // raised to match, because a queue shorter than a batch could never fill one.
    if (m_config.batchSize < 1)
        m_config.batchSize = 1;
    if (m_config.maxQueued < m_config.batchSize)
        m_config.maxQueued = m_config.batchSize;
}

void AnalyticsClient::start()
{
    m_started = true;
    scheduleFlush();
}

void AnalyticsClient::signal(const QString &name, const QMap<QString, QString> &parameters)
{
    // Recorded before the endpoint check, so the history also lists signals that are never queued.
    m_history.append(name);
    // Without an endpoint nothing would ever leave the queue.
    if (!m_config.endpoint.isValid() || m_config.endpoint.isEmpty())
        return;
    m_queue.append({name, parameters, QDateTime::currentDateTimeUtc()});
    while (m_queue.size() > m_config.maxQueued)
        m_queue.removeFirst();
    scheduleFlush();
}

void AnalyticsClient::scheduleFlush()
{
    // While a request is under way nothing is scheduled; its reply handler calls this again.
    if (!m_started || m_queue.isEmpty() || m_inFlight)
        return;
    if (m_queue.size() >= m_config.batchSize) {
        // Off the caller's path: a full batch goes out on the next turn of the
        // event loop.
        QTimer::singleShot(0, this, &AnalyticsClient::flush);
        return;
    }
    if (!m_timer.isActive()) {
        // Back off after failures: 1, 2, 4 ... up to 32 intervals.
        const int factor = 1 << std::min(m_failures, 5);
        m_timer.start(m_config.flushIntervalMs * factor);
    }
}

void AnalyticsClient::flush()
{
    // Checked again here because several zero timers may be pending at once; the first one posts
    // and the others find a request in flight.
    if (!m_started || m_inFlight || m_queue.isEmpty())
        return;
    if (!m_config.endpoint.isValid() || m_config.endpoint.isEmpty())
        return;
    m_timer.stop();

    // The signals are copied into the request and stay queued until the reply, so a failed batch
    // needs no putting back.
    const int count = std::min<int>(m_config.batchSize, m_queue.size());
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        const Signal &s = m_queue.at(i);
        QJsonObject parameters;
        for (auto it = s.parameters.cbegin(); it != s.parameters.cend(); ++it)
            parameters.insert(it.key(), it.value());
        items.append(QJsonObject{{QStringLiteral("type"), s.name},
                                 {QStringLiteral("parameters"), parameters},
                                 {QStringLiteral("receivedAt"), s.receivedAt.toString(Qt::ISODateWithMs)}});
    }
    const QJsonObject body{{QStringLiteral("appID"), m_config.appID},
                           {QStringLiteral("sessionID"), m_sessionID},
                           {QStringLiteral("signals"), items}};

    QNetworkRequest request(m_config.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled request ends as an error after 15 seconds; without that m_inFlight would hold back
    // all later batches.
    request.setTransferTimeout(15'000);
    if (!m_network)
        return;
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    m_inFlight = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, count] {
        reply->deleteLater();
        // Cleared before scheduleFlush() below, which would otherwise return at once.
        m_inFlight = nullptr;
        // The status is 0 when no HTTP answer arrived, which counts as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            m_queue.remove(0, std::min<int>(count, m_queue.size()));
            m_failures = 0;
            Q_EMIT batchSent(count);
        } else {
            ++m_failures;
            Q_EMIT batchFailed(count);
        }
        scheduleFlush();
    });
}
