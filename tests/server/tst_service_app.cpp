// The app's own proxy client against a running tomely-service: what the app
// sends is accepted, the answer arrives as text deltas, and the service's
// refusals reach the app as the statuses its messages are chosen by.

#include "app/proxyconfiguration.h"
#include "assistant/aiserviceclient.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace servicetest;
using namespace std::chrono_literals;

namespace {
// What the app would have shown: the text deltas joined in order, and the error if the stream
// ended with one.
struct Run
{
    QString text;
    std::optional<AIServiceError> error;
};

// Takes over the stream and deletes it later, so callers must not use it afterwards. Call it right
// after the request is made, since deltas emitted before the connection below are not collected.
Run runToEnd(AnswerStream *stream)
{
    Run run;
    QObject::connect(stream, &AnswerStream::textDelta, stream, [&run](const QString &t) { run.text += t; });
    QSignalSpy finished(stream, &AnswerStream::finished);
    // A stream that has already finished would not emit the signal again, and the wait would last
    // its full 20 seconds.
    if (!stream->isFinished())
        finished.wait(20000);
    run.error = stream->error();
    stream->deleteLater();
    return run;
}

// The body the app builds for its web-search model.
QJsonObject appResponsesBody()
{
    // These values fit baseSettings(): the model is listed in policy.models, and 10000 is exactly
    // policy.max_output_tokens. Changing either side alone can turn an accepted request into a
    // refused one.
    return {{"model", "gpt-5.4-mini"},
            {"input", "Summarise Emma by Jane Austen"},
            {"instructions", "You are Tomely, a precise and knowledgeable literary assistant."},
            {"max_output_tokens", 10000},
            {"tools", QJsonArray{QJsonObject{{"type", "web_search"}, {"search_context_size", "medium"}}}}};
}
} // namespace

// One service, one Redis and one fake upstream serve all the tests, which Qt Test runs in the
// order they are declared. Scripts, counters and recorded requests carry over from one to the
// next, so tests set their own script or compare with a count taken beforehand.
class TestServiceApp : public QObject
{
    Q_OBJECT

private:
    // Destruction runs from the bottom up, so the service stops before the upstream and Redis it
    // talks to.
    RedisServer m_redis;
    FakeUpstream m_upstream;
    ServiceProcess m_service;
    QNetworkAccessManager m_network;

    QUrl address() const { return m_service.url(QString()); }

private Q_SLOTS:
    void initTestCase()
    {
        ProxyConfiguration::resetForTesting();
        QVERIFY(m_redis.start());
        Settings settings = baseSettings(m_upstream, m_redis);
        // Low enough for limitIsTooManyRequests() to reach it in a few tries. Earlier tests send
        // to the same service, so requests added there may use up the allowance.
        settings.insert("limits.requests_per_minute", "4");
        QVERIFY(m_service.start(settings));
    }

    void responsesAnswerArrives()
    {
        m_upstream.setScript(streamOf(responsesEvents({"Emma Woodhouse", ", handsome,", " clever"})));
        AIServiceClient client(QString::fromUtf8(AppKey), address());
        client.setNetworkManager(&m_network);
        const Run run = runToEnd(client.streamResponses(appResponsesBody(), 60s));
        QVERIFY2(!run.error, run.error ? qPrintable(run.error->message) : "");
        QCOMPARE(run.text, "Emma Woodhouse, handsome, clever");
        // The app's installation identifier reached the service in the form it checks.
        QCOMPARE(m_upstream.requests.last().path, "/v1/responses");
    }

    void chatCompletionsAnswerArrives()
    {
        UpstreamScript script;
        // The last two events must add no text: one has usage but no choices, and the end marker
        // is not JSON.
        script.events = {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n",
                         "data: {\"choices\":[{\"delta\":{\"content\":\" there\"}}]}\n\n",
                         "data: {\"choices\":[],\"usage\":{\"completion_tokens\":2}}\n\n",
                         "data: [DONE]\n\n"};
        m_upstream.setScript(script);
        AIServiceClient client(QString::fromUtf8(AppKey), address());
        client.setNetworkManager(&m_network);
        const QJsonObject body{{"model", "gpt-4o"},
                               {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hello"}}}},
                               {"max_completion_tokens", 4096}};
        const Run run = runToEnd(client.streamChatCompletions(body, 60s));
        QVERIFY(!run.error);
        QCOMPARE(run.text, "Hi there");
    }

    void wrongKeyIsAnAuthenticationFailure()
    {
        // Keeps the four-field shape of AppKey with other values. The script left from the
        // previous test answers 200, so the 401 can only come from the service.
        AIServiceClient client(QStringLiteral("v1|00000000|1|NotTheAppKey0000"), address());
        client.setNetworkManager(&m_network);
        const Run run = runToEnd(client.streamResponses(appResponsesBody(), 60s));
        QVERIFY(run.error);
        QCOMPARE(run.error->kind, AIServiceError::Kind::UnsuccessfulRequest);
        QCOMPARE(run.error->statusCode, 401);
        QVERIFY(run.error->body.contains("invalid_app_key"));
    }

    void cancelStopsTheUpstream()
    {
        UpstreamScript script;
        script.events = responsesEvents({"never"});
        // Silent wins over the events, so the delta is not sent and the upstream's answer stays
        // open until the service closes the connection.
        script.silent = true;
        m_upstream.setScript(script);
        const int closedBefore = m_upstream.connectionsClosedByPeer;
        const qsizetype before = m_upstream.requests.size();
        AIServiceClient client(QString::fromUtf8(AppKey), address());
        client.setNetworkManager(&m_network);
        AnswerStream *stream = client.streamResponses(appResponsesBody(), 60s);
        // Cancelling before the request reaches the upstream would leave no connection to close.
        // The fake marks it as being answered in the same call that records it, so the close that
        // follows is counted.
        QTRY_COMPARE_WITH_TIMEOUT(m_upstream.requests.size(), before + 1, 10000);
        stream->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(m_upstream.connectionsClosedByPeer, closedBefore + 1, 5000);
        stream->deleteLater();
    }

    void limitIsTooManyRequests()
    {
        m_upstream.setScript(streamOf(responsesEvents({"ok"})));
        std::optional<AIServiceError> refusal;
        // With 4 requests allowed, the fifth try is refused at the latest if all fall within one
        // minute; requests from earlier tests can only bring that forward. The loop ends at the
        // first error, which the checks below then examine.
        for (int i = 0; i < 6 && !refusal; ++i) {
            AIServiceClient client(QString::fromUtf8(AppKey), address());
            client.setNetworkManager(&m_network);
            refusal = runToEnd(client.streamResponses(appResponsesBody(), 60s)).error;
        }
        QVERIFY(refusal);
        QCOMPARE(refusal->kind, AIServiceError::Kind::UnsuccessfulRequest);
        QCOMPARE(refusal->statusCode, 429);
        QVERIFY(refusal->body.contains("rate_limit_minute"));
    }
};

// Gives the tests an event loop without a GUI, so they also run on machines without a display.
QTEST_GUILESS_MAIN(TestServiceApp)
#include "tst_service_app.moc"
