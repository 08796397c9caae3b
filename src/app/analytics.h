#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class Preferences;
class QNetworkAccessManager;
class QNetworkReply;

// Usage analytics: named signals with text parameters, queued and posted as
// JSON in batches to a configurable endpoint. With no endpoint nothing is
// sent. A bad or unreachable endpoint never disturbs the app: a failed batch
// goes back to the (bounded) queue and is tried again later.
class AnalyticsClient : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        QString appID;
        QUrl endpoint;      // empty: send nothing
        int batchSize = 20; // a full batch is sent at once
        int flushIntervalMs = 10'000;
        int maxQueued = 500; // the oldest signals are dropped beyond this
    };

    struct Signal
    {
        QString name;
        QMap<QString, QString> parameters;
        QDateTime receivedAt;
    };

    // Sends through `network`.
    explicit AnalyticsClient(QNetworkAccessManager *network, QObject *parent = nullptr);

    // The endpoint a default configuration uses: the "analyticsURL" setting,
    // overridden by TOMELY_ANALYTICS_URL; empty by default.
    static QUrl defaultEndpoint(const Preferences &preferences);

    void configure(const Configuration &configuration);
    const Configuration &configuration() const { return m_config; }
    void start();
    bool isStarted() const { return m_started; }

    void signal(const QString &name, const QMap<QString, QString> &parameters = {});

    // Signals waiting to be sent (tests and diagnostics).
    QList<Signal> queued() const { return m_queue; }
    // Every signal received since the process started, in order (tests).
    QStringList history() const { return m_history; }

    // Sends the next batch now, if any and none is under way.
    void flush();

Q_SIGNALS:
    void batchSent(int count);
    void batchFailed(int count);

private:
    void scheduleFlush();

    QPointer<QNetworkAccessManager> m_network;
    Configuration m_config;
    bool m_started = false;
    QString m_sessionID;
    QList<Signal> m_queue;
    QStringList m_history;
    QTimer m_timer;
    QPointer<QNetworkReply> m_inFlight;
    int m_failures = 0;
};
