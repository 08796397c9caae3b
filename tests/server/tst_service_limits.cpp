// Three tomely-service instances sharing one Redis: together they admit
// exactly what the limits allow, and each stands alone (with its share of
// the limits) while Redis is away.

#include "servicefixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace servicetest;

namespace {
// Pads n to twelve digits so the result has the shape of a UUID: 1 ends in 000000000001, 5500 in
// 000000005500. Counters outlive a test, so each test takes numbers of its own.
QByteArray clientId(int n)
{
    return QByteArray("00000000-0000-4000-8000-") + QByteArray::number(n).rightJustified(12, '0');
}
// Yields an empty string when the body is not JSON or has no error.code, because Qt's JSON lookups
// fall through to empty values. The polling comparisons below rely on that: an admitted answer
// simply does not match yet.
QString errorCode(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value("error").toObject().value("code").toString();
}
} // namespace

// Qt Test runs the slots in the order declared, and that order matters. The instances are shared,
// killedInstanceLeaseExpires leaves instance 2 dead, and redisAwayMeansLocalLimits, which replaces
// Redis, comes last and asks instances 0 and 1 only.
class TestServiceLimits : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the services go before the upstream and the Redis
    // they talk to.
    RedisServer m_redis;
    FakeUpstream m_upstream;
    ServiceProcess m_services[3];
    QNetworkAccessManager m_nam;

    Answer ask(int instance, const QByteArray &client)
    {
        return post(m_nam, modelRequest(m_services[instance].url("/v1/responses"), AppKey, client),
                    responsesBody());
    }
    // Opens a stream that stays open until the test releases its events, and returns once the
    // upstream has seen the request. The caller disposes of the reply.
    QNetworkReply *startStream(int instance, const QByteArray &client)
    {
        UpstreamScript script;
        script.events = responsesEvents({"held"});
        script.gated = true;
        m_upstream.setScript(script);
        const qsizetype before = m_upstream.requests.size();
        QNetworkReply *reply = m_nam.post(
            modelRequest(m_services[instance].url("/v1/responses"), AppKey, client), responsesBody());
        if (!QTest::qWaitFor([&] { return m_upstream.requests.size() > before; }, 10000))
            qWarning("the stream did not reach the API");
        // Switched back only after the held request has arrived; any earlier and that request
        // could be served the ungated script. Later requests are answered at once.
        m_upstream.setScript(streamOf(responsesEvents({"ok"})));
        return reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_redis.start());
        Settings settings = baseSettings(m_upstream, m_redis);
        // Each instance needs the count to work out its share while Redis is away: 5 a day over 3
        // comes to 1 each.
        settings.insert("server.instance_count", "3");
        settings.insert("limits.requests_per_day", "5");
        settings.insert("limits.open_streams", "1");
        settings.insert("limits.output_tokens_per_day", "100");
        // Short, so that the test that kills an instance does not wait long for the lease to run
        // out.
        settings.insert("limits.stream_lease_ms", "2500");
        // Gated streams are silent while a test holds them; generous timeouts keep the service
        // from ending them first.
        settings.insert("upstream.first_byte_timeout_ms", "20000");
        settings.insert("upstream.idle_timeout_ms", "20000");
        for (ServiceProcess &s : m_services)
            QVERIFY(s.start(settings));
        // A 200 also tells that Redis is in reach: the last test sees 503 here once it is gone.
        for (ServiceProcess &s : m_services)
            QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, s.url("/healthz")).status, 200, 10000);
    }

    void cleanupTestCase()
    {
        for (ServiceProcess &s : m_services)
            if (QTest::currentTestFailed())
                qInfo("%s", s.output().right(4000).constData());
    }

    // Runs before each test and each data row, so a gated, resetting or 60-token script does not
    // leak into the next one.
    void init() { m_upstream.setScript(streamOf(responsesEvents({"ok"}))); }

    void requestsPerDayAcrossInstances()
    {
        // Twelve, spread over the three instances: five get through.
        const QByteArray client = clientId(1);
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 12; ++i) {
            // Each instance gets four of the twelve. Counting separately up to 5, they would admit
            // all twelve, and with local shares of one they would admit three; exactly five needs
            // a common count.
            replies.append(m_nam.post(modelRequest(m_services[i % 3].url("/v1/responses"), AppKey, client),
                                      responsesBody()));
            // One at a time, so that the open-streams limit (1) does not refuse first.
            QTRY_VERIFY_WITH_TIMEOUT(replies.last()->isFinished(), 20000);
        }
        int admitted = 0, refused = 0;
        for (QNetworkReply *reply : replies) {
            // A finished reply does not emit the signal again, so waiting for it would just run
            // into the timeout.
            if (!reply->isFinished())
                QSignalSpy(reply, &QNetworkReply::finished).wait(20000);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200) {
                ++admitted;
            } else if (status == 429) {
                ++refused;
                // A missing or non-numeric header converts to 0, so this checks its presence as
                // well.
                QVERIFY(reply->rawHeader("Retry-After").toInt() > 0);
                QCOMPARE(errorCode(reply->readAll()), "rate_limit_day");
            }
            reply->deleteLater();
        }
        // Other statuses are in neither count, so 5 and 7 together also show that none of the
        // twelve failed in another way.
        QCOMPARE(admitted, 5);
        QCOMPARE(refused, 7);
        // Another client has its own allowance.
        QCOMPARE(ask(0, clientId(2)).status, 200);
    }

    void openStreamsAcrossInstances()
    {
        const QByteArray client = clientId(3);
        QNetworkReply *held = startStream(0, client);
        const Answer refused = ask(1, client);
        QCOMPARE(refused.status, 429);
        QCOMPARE(errorCode(refused.body), "rate_limit_streams");
        for (int i = 0; i <= responsesEvents({"held"}).size(); ++i) // every event, then the end
            m_upstream.release();
        QTRY_VERIFY_WITH_TIMEOUT(held->isFinished(), 10000);
        QCOMPARE(held->error(), QNetworkReply::NoError);
        held->deleteLater();
        // The slot may be freed slightly after the client sees the end, hence the polling. Each
        // poll sends a real request.
        QTRY_COMPARE_WITH_TIMEOUT(ask(1, client).status, 200, 5000);
    }

    void outputTokenBudget()
    {
        const QByteArray client = clientId(4);
        m_upstream.setScript(streamOf(responsesEvents({"long answer"}, 60)));
        QCOMPARE(ask(0, client).status, 200); // 60 of 100
        QCOMPARE(ask(1, client).status, 200); // 120 of 100: answers are not cut
        // The usage is counted just after the answer's end has gone out.
        QTRY_COMPARE_WITH_TIMEOUT(errorCode(ask(2, client).body), "rate_limit_tokens", 5000);
    }

    void everyAnswerIsCounted_data()
    {
        QTest::addColumn<bool>("clientLeaves");
        QTest::addColumn<int>("client");
        // The app goes after the last delta, before the usage that follows
        // it: the service reads on and counts the usage (60 each).
        QTest::newRow("client leaves before the usage") << true << 8;
        // The API breaks off without any usage: what was relayed is counted
        // (a token a delta, 60 each).
        QTest::newRow("answer cut before the usage") << false << 9;
    }
    // The rounds go to instances 0 and 1 and the final check to instance 2, so the refusal can
    // only come from usage counted across instances.
    void everyAnswerIsCounted()
    {
        QFETCH(bool, clientLeaves);
        QFETCH(int, client);
        QStringList deltas;
        // Sixty deltas at a token each give the same 60 as the reported usage, so both rows end at
        // 120.
        for (int i = 0; i < 60; ++i)
            deltas << "w" + QString::number(i);
        for (int round = 0; round < 2; ++round) {
            UpstreamScript script;
            script.events = responsesEvents(clientLeaves ? QStringList{"long", " answer"} : deltas, 60);
            if (clientLeaves) {
                script.gated = true;
            } else {
                script.events.removeLast(); // no usage
                script.end = UpstreamScript::End::Reset;
            }
            m_upstream.setScript(script);
            const qsizetype before = m_upstream.requests.size();
            QNetworkReply *reply =
                m_nam.post(modelRequest(m_services[round].url("/v1/responses"), AppKey, clientId(client)),
                           responsesBody());
            QByteArray received;
            // Collected as it arrives, because the test has to see the last delta while the stream
            // is still open.
            connect(reply, &QNetworkReply::readyRead, reply, [&] { received += reply->readAll(); });
            QTRY_COMPARE_WITH_TIMEOUT(m_upstream.requests.size(), before + 1, 10000);
            if (clientLeaves) {
                for (int i = 0; i < 3; ++i) // created and both deltas
                    m_upstream.release();
                // Leaving before this delta has come through would test a different moment than
                // the one just ahead of the usage.
                QTRY_VERIFY_WITH_TIMEOUT(received.contains("\" answer\""), 10000);
                reply->abort();
                m_upstream.release(); // the usage
                m_upstream.release(); // the end
            }
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
            reply->deleteLater();
            // The client may hold one open stream. Without this wait the next round could be
            // refused for the previous round's stream.
            QTRY_VERIFY_WITH_TIMEOUT(
                get(m_nam, m_services[round].url("/metrics")).body.contains("tomely_open_streams 0"), 10000);
        }
        // 120 of 100 used: refused from now on.
        QTRY_COMPARE_WITH_TIMEOUT(errorCode(ask(2, clientId(client)).body), "rate_limit_tokens", 5000);
    }

    void refusedRequestsLeaveTheCeiling_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("in Redis") << true;
        QTest::newRow("local") << false;
    }
    // The ceiling of 3 a second is exactly filled by the three requests that should pass. If the
    // six refusals counted too, the second client's request would be the eighth and be turned
    // away.
    void refusedRequestsLeaveTheCeiling()
    {
        // One client over its own limit must not use up everyone's ceiling.
        QFETCH(bool, shared);
        Settings settings = baseSettings(m_upstream, m_redis);
        settings.insert("limits.global_requests_per_second", "3");
        settings.insert("limits.requests_per_minute", "1");
        if (!shared)
            settings.insert("redis.port", QString::number(freePort())); // nothing there
        ServiceProcess service;
        QVERIFY(service.start(settings));
        const QByteArray mode = shared ? "tomely_local_limits 0" : "tomely_local_limits 1";
        // Asking before the service has settled into the expected mode would test the wrong
        // limiter.
        QTRY_VERIFY_WITH_TIMEOUT(get(m_nam, service.url("/metrics")).body.contains(mode), 10000);
        const auto askHere = [&](const QByteArray &client) {
            return post(m_nam, modelRequest(service.url("/v1/responses"), AppKey, client), responsesBody());
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            // All of it within one second, the ceiling's window: started just after one begins.
            QTest::qWait(int(1000 - QDateTime::currentMSecsSinceEpoch() % 1000));
            const qint64 second = QDateTime::currentSecsSinceEpoch();
            // Fresh clients for each attempt and row, since a client has one request a minute: the
            // first attempt uses 1000 to 1002 in Redis mode and 1500 to 1502 in local mode.
            const int base = 1000 * (attempt + 1) + (shared ? 0 : 500);
            const int first = askHere(clientId(base)).status;
            QStringList refusals;
            for (int i = 0; i < 6; ++i)
                refusals << errorCode(askHere(clientId(base)).body);
            const int second2 = askHere(clientId(base + 1)).status;
            const int third = askHere(clientId(base + 2)).status;
            // Results are compared only after this check, so an attempt that straddles two seconds
            // is dropped instead of failing the test.
            if (QDateTime::currentSecsSinceEpoch() != second)
                continue; // the window turned meanwhile
            QCOMPARE(first, 200);
            QCOMPARE(refusals, QStringList(6, "rate_limit_minute"));
            QCOMPARE(second2, 200);
            QCOMPARE(third, 200);
            return;
        }
        QFAIL("the requests never fitted into one second");
    }

    void killedInstanceLeaseExpires()
    {
        const QByteArray client = clientId(5);
        QNetworkReply *held = startStream(2, client);
        QCOMPARE(ask(0, client).status, 429);
        // Killed while the stream is still open, so the instance has no chance to give the lease
        // back itself.
        m_services[2].kill();
        held->deleteLater();
        // Nobody releases the lease: it runs out (2.5 s) and the client may stream again.
        QTRY_COMPARE_WITH_TIMEOUT(ask(0, client).status, 200, 10000);
    }

    void redisAwayMeansLocalLimits()
    {
        m_redis.kill();
        QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, m_services[0].url("/healthz")).status, 503, 10000);
        const QJsonObject health =
            QJsonDocument::fromJson(get(m_nam, m_services[0].url("/healthz")).body).object();
        QCOMPARE(health.value("limits").toString(), "local");
        QVERIFY(health.value("reason").toString().contains("Redis"));
        QVERIFY(get(m_nam, m_services[0].url("/metrics")).body.contains("tomely_local_limits 1"));

        // Five a day over three instances: one each, never unlimited.
        const QByteArray client = clientId(6);
        QCOMPARE(ask(0, client).status, 200);
        QCOMPARE(ask(0, client).status, 429);
        QCOMPARE(ask(1, client).status, 200);
        QCOMPARE(ask(1, client).status, 429);
        // Several requests were handled during the outage, yet the message appears once: it is
        // logged per outage, not per request.
        QCOMPARE(m_services[0].output().count("Redis is unreachable"), 1);

        // Same port as before, because the running services keep the address they were started
        // with.
        QVERIFY(m_redis.start(m_redis.port()));
        QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, m_services[0].url("/healthz")).status, 200, 10000);
        // Each instance notices the return by itself, and the loop below uses both.
        QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, m_services[1].url("/healthz")).status, 200, 10000);
        QVERIFY(get(m_nam, m_services[0].url("/metrics")).body.contains("tomely_local_limits 0"));
        QVERIFY(m_services[0].output().contains("Redis answers again"));
        // Shared counting again: a fresh Redis, so five for a new client.
        const QByteArray next = clientId(7);
        int admitted = 0;
        // Four requests go to each instance. Separate counts of 5 would admit all eight and local
        // shares would admit two, so five shows the count is shared again.
        for (int i = 0; i < 8; ++i)
            admitted += ask(i % 2, next).status == 200;
        QCOMPARE(admitted, 5);
    }
};

// Gives the tests an event loop without a GUI. The moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_service_limits.moc"
