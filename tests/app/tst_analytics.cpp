/*
 * Runs the analytics client against an in-process HTTP server and checks when its queued signals
 * leave. Each test builds its client through configured(), which applies the configuration before
 * starting it, then feeds it signals and looks at the queue, the history and the requests the
 * server recorded. Sending is asynchronous, so a test first waits for batchSent or batchFailed, or
 * lets the server settle, before it judges the outcome.
 */
#include "app/analytics.h"
#include "fakes/fakehttpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

class TestAnalytics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutEndpointNothingIsSent();
    void signalsArePostedInBatches();
    void unreachableEndpointKeepsSignalsForLater();
};

static std::unique_ptr<AnalyticsClient> configured(QNetworkAccessManager *network, const QUrl &endpoint,
                                                   int batchSize, int intervalMs)
{
    // The client works with the caller's network manager. The tests declare that manager first, so
    // it is destroyed after the client.
    auto client = std::make_unique<AnalyticsClient>(network);
    AnalyticsClient::Configuration c;
    c.appID = QStringLiteral("APP-1");
    c.endpoint = endpoint;
    c.batchSize = batchSize;
    c.flushIntervalMs = intervalMs;
    client->configure(c);
    client->start();
    return client;
}

void TestAnalytics::withoutEndpointNothingIsSent()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    QNetworkAccessManager network;
    // With a batch size of 1 a single signal already fills a batch, so the empty URL is what has
    // to hold it back.
    const auto client = configured(&network, QUrl(), 1, 10);
    client->signal(QStringLiteral("appLaunched"));
    client->flush();
    QVERIFY(server.settle(&network));
    QVERIFY(server.requests.isEmpty());
    // The signal does not stay queued for an endpoint that might be set later, yet the history
    // still records it.
    QVERIFY(client->queued().isEmpty());
    QCOMPARE(client->history().last(), QStringLiteral("appLaunched"));
}

void TestAnalytics::signalsArePostedInBatches()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const RecordedRequest &) { return ScriptedResponse::json(202, "{}"); });
    QNetworkAccessManager network;
    // The 60 s interval cannot elapse within the 5 s wait below, so the second signal, which fills
    // the batch of 2, must trigger the post.
    const auto client = configured(&network, server.url("/v1/signals"), 2, 60'000);
    QSignalSpy sent(client.get(), &AnalyticsClient::batchSent);

    client->signal(QStringLiteral("addedBook"), {{QStringLiteral("source"), QStringLiteral("search")}});
    QVERIFY(server.settle(&network));
    QVERIFY(server.requests.isEmpty()); // half a batch waits for the interval
    client->signal(QStringLiteral("generatedInsight"));
    QVERIFY(sent.wait(5000));

    QCOMPARE(server.requests.size(), 1);
    const RecordedRequest &request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QByteArray("/v1/signals"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(body.value("appID").toString(), QStringLiteral("APP-1"));
    const QJsonArray items = body.value("signals").toArray();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].toObject().value("type").toString(), QStringLiteral("addedBook"));
    QCOMPARE(items[0].toObject().value("parameters").toObject().value("source").toString(),
             QStringLiteral("search"));
    QCOMPARE(items[1].toObject().value("type").toString(), QStringLiteral("generatedInsight"));
    QVERIFY(client->queued().isEmpty());
}

void TestAnalytics::unreachableEndpointKeepsSignalsForLater()
{
    QUrl closed;
    {
        FakeHttpServer gone;
        QVERIFY(gone.listen());
        // The URL carries the port the server was given, so it is read while the server still
        // listens.
        closed = gone.url("/signals");
    } // nothing listens on that port any more
    QNetworkAccessManager network;
    // A long interval keeps a timed retry out of the checks on the queue.
    const auto client = configured(&network, closed, 1, 60'000);
    QSignalSpy failed(client.get(), &AnalyticsClient::batchFailed);
    client->signal(QStringLiteral("appLaunched"));
    QVERIFY(failed.wait(5000));
    QCOMPARE(client->queued().size(), 1);

    // Once a server answers, the kept signal goes out.
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const RecordedRequest &) { return ScriptedResponse::json(200, "{}"); });
    QSignalSpy sent(client.get(), &AnalyticsClient::batchSent);
    // Copying the current configuration changes the endpoint alone; the app ID and batch size
    // stay. The client is already started, so start() is not called again.
    AnalyticsClient::Configuration again = client->configuration();
    again.endpoint = server.url("/signals");
    client->configure(again);
    client->flush();
    QVERIFY(sent.wait(5000));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(client->queued().isEmpty());
}

QTEST_MAIN(TestAnalytics)
#include "tst_analytics.moc"
