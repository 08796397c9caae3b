/*
 * Runs ChatProvider against a scripted local HTTP server and checks the request it sends, the text
 * it streams, how a generation ends and what reaches the log. A typical test queues answers on the
 * server or installs a handler, starts a generation, lets the event loop run until the stream task
 * finishes, and then reads the provider's state, response and error message. The provider finds
 * the server through the environment variable TOMELY_PROXY_URL, so the server has to listen and
 * the variable has to be set before a provider is built. Preferences, services, network access and
 * the captured log come from a test environment that is made anew for each test, while the proxy
 * configuration and the logging rules are shared by the whole process.
 */
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "assistant/aiserviceclient.h"
#include "assistant/chatprovider.h"
#include "fakes/fakehttpserver.h"
#include "fakes/ssescript.h"
#include "fakes/testenvironment.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

using Outcome = ChatProvider::Outcome;

namespace {
// The value AIServiceClient::defaultPartialKey() returns while the preferences hold no
// proxyPartialKey, as settings() checks. Tests compare it with the header that was sent and search
// log lines and messages for it, so it has to equal the client's built-in value character for
// character.
const QString Key = QStringLiteral("v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK");
// Start of the message for failures that are not reported by an HTTP status; those have their own
// texts in statusTexts_data(). It ends in "Error: " so that a test can append the reason, for
// example "The request timed out.", and compare the whole message.
const QString SomethingWentWrong =
    QStringLiteral("Something went wrong while generating your content. Please try again.\n\nError: ");

// A second copy of the provider's system message, compared with provider.systemMessage() in
// requestBodies(), so a change to one of them alone fails there. The dash and the apostrophe are
// escapes in a narrow literal that fromUtf8() decodes, which needs a compiler that encodes such
// literals as UTF-8.
const QString SystemMessage = QString::fromUtf8(
    "You are Tomely, a precise and knowledgeable literary assistant. Your role is to provide clear, "
    "detailed, and "
    "accurate information about any book a user asks about. Focus solely on the content of the "
    "book\u2014such as its "
    "plot, characters, themes, symbolism, and style\u2014based on the user\u2019s query. Do not include "
    "conversational filler or small talk. Deliver direct, well-structured answers that help users understand "
    "and "
    "engage with the book. If the book is unknown, obscure, or was released after your knowledge cutoff, "
    "clearly "
    "state that you cannot provide reliable information. Do not guess, speculate, or invent details. Do not "
    "explain "
    "your reasoning or include disclaimers.");

// Uses the model ID as the display name too, since no test looks at the name. The provider is
// OpenAI even for the Grok types: the body then follows from the type while the request still goes
// to the scripted server. A model of the XAI provider would get no address at all, as
// xaiModelReachesNoService() shows.
AIModel model(ModelType type, const QString &modelID)
{
    return AIModel{QUuid::createUuid(), modelID, modelID, type, AIModelProvider::OpenAI};
}

// An event stream whose connection stays open after the last chunk. A generation fed by it can end
// through an event in the body, a cancel, a time limit or the destruction of the provider, but not
// because the server closed the connection.
ScriptedResponse stalled(const QByteArray &body)
{
    ScriptedResponse r = ScriptedResponse::eventStream(body);
    r.stallAfterChunks = true;
    return r;
}

// Sets state that belongs to the whole process, not to one provider, so a test that turns the
// printing on has to turn it off again for the tests after it. The old configuration is reset
// before the new one goes in. An empty rule string takes back the earlier filter rules.
void configureProxy(bool printBodies)
{
    ProxyConfiguration::resetForTesting();
    // Talkative: every level of every area, the bodies too.
    QLoggingCategory::setFilterRules(printBodies ? QStringLiteral("tomely.*.debug=true") : QString());
    ProxyConfiguration c;
    c.printRequestBodies = printBodies;
    c.printResponseBodies = printBodies;
    // Tests ask ProxyConfiguration for the identifier on their own and compare it with the header
    // a request carried. That works only while both calls give the same value for the same
    // preferences.
    c.stableClientIdentifier = true;
    ProxyConfiguration::configure(c);
}
} // namespace

// Qt Test calls the private slots: init() before and cleanup() after each test function and each
// of its data rows, and initTestCase() once at the start. A slot whose name ends in _data fills
// the table from which its partner fetches one row per run, so column names and types there have
// to match the QFETCH lines.
class TestChatProvider : public QObject
{
    Q_OBJECT

private:
    // Holds the services a provider is built from, the preferences, the network access and the
    // log. Providers are locals of the test functions, so they are gone before cleanup() destroys
    // this.
    std::unique_ptr<TestEnvironment> m_env;
    // Answers requests from its queue in order, or through a handler if a test sets one, and
    // records each request it received in `requests`.
    std::unique_ptr<FakeHttpServer> m_server;

    // Runs one generation to its end.
    std::optional<Outcome> generate(ChatProvider &provider, const QString &prompt = QStringLiteral("p"))
    {
        // Stays empty until the task finishes. The lambda connected in start() writes to it while
        // qWaitFor() below runs the event loop.
        std::optional<Outcome> outcome;
        start(provider, prompt, outcome);
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20'000);
        // Still empty if the generation did not end within 20 seconds. An empty optional equals no
        // Outcome, so a QCOMPARE with the expected one fails instead of the test hanging.
        return outcome;
    }

    // Starts one generation; `outcome` is set when it ends.
    static void start(ChatProvider &provider, const QString &prompt, std::optional<Outcome> &outcome)
    {
        // The task exists only once the generation has been started, so the connection comes
        // second. This relies on the end being signalled after streamResponse() has returned, even
        // when no request goes out, as in xaiModelReachesNoService(): an earlier signal would
        // leave `outcome` empty until the wait runs out.
        provider.streamResponse(prompt);
        // The outcome is read from the provider's state inside the slot, so the state has to be
        // final when finished() is emitted. It also has to be that of the old generation when a
        // new one replaces it: newGenerationCancelsTheRunningOne() expects Cancelled here, not
        // Streaming. With the provider as context, the connection ends with it.
        QObject::connect(provider.streamTask(), &StreamTask::finished, &provider,
                         [&provider, &outcome] { outcome = ChatProvider::outcomeOf(provider.state()); });
    }

private Q_SLOTS:
    void initTestCase() { configureProxy(false); }
    void init();
    void cleanup();

    void requestBodies_data();
    void requestBodies();
    void followUpBodies_data();
    void followUpBodies();
    void followUpsAreBounded_data();
    void followUpsAreBounded();
    void responsesStream_data();
    void responsesStream();
    void chatCompletionsStream_data();
    void chatCompletionsStream();
    void statusTexts_data();
    void statusTexts();
    void htmlErrorPageShownAsText();
    void errorEvents_data();
    void errorEvents();
    void closingEvent_data();
    void closingEvent();
    void emptyAnswerIsAFailure_data();
    void emptyAnswerIsAFailure();
    void answerThatIsNoStream_data();
    void answerThatIsNoStream();
    void unreadableEventsAreSkipped_data();
    void unreadableEventsAreSkipped();
    void citedSources();
    void disconnectAfterDeltas();
    void cancelMidStream();
    void cancelWhileSilent_data();
    void cancelWhileSilent();
    void silenceLimit_data();
    void silenceLimit();
    void errorBodyLimits_data();
    void errorBodyLimits();
    void answerTextLimit();
    void busyReaderHoldsAFastServerBack();
    void oversizedLine();
    void twoGenerationsInARow();
    void newGenerationCancelsTheRunningOne();
    void destroyingTheProviderAbortsTheRequest();
    void xaiModelReachesNoService();
    void secretsStayOutOfLogAndMessages();
    void encodedEchoesStayOutOfLogAndMessages_data();
    void encodedEchoesStayOutOfLogAndMessages();
    void redirectsKeepTheKeyWithTheService_data();
    void redirectsKeepTheKeyWithTheService();
    void serviceAddress_data();
    void serviceAddress();
    void settings();
};

void TestChatProvider::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_server = std::make_unique<FakeHttpServer>();
    // Listening comes before the next line because the address published there is the one the
    // server listens on. If this check fails, Qt Test does not run the test function.
    QVERIFY(m_server->listen());
    qputenv("TOMELY_PROXY_URL", m_server->url().toString().toUtf8());
}

// Takes things down in the reverse order of init(). TOMELY_PROXY_URL stays set, and the next
// init() overwrites it, which also replaces the address that busyReaderHoldsAFastServerBack() puts
// there.
void TestChatProvider::cleanup()
{
    m_server.reset();
    m_env.reset();
}

// A row without a model stands for the provider's own choice from its catalogue, which goes to
// /v1/responses with the web search tool and the system message in `instructions`. The rows with a
// model go to /v1/chat/completions. There the type decides whether a system message is sent (not
// for o3 and o4) and how large the output limit is: 4096 for gpt-4o, 10000 for the others.
void TestChatProvider::requestBodies_data()
{
    QTest::addColumn<std::optional<AIModel>>("model");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");

    // Turns the message into a quoted and escaped JSON string by way of an array of one element.
    // For the text a"b the array is written as ["a\"b"]; mid(1) drops the opening bracket and
    // chopped(1) the closing one, which leaves "a\"b" ready to be pasted into a body.
    const QByteArray system =
        QJsonDocument(QJsonArray{SystemMessage}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    QTest::newRow("catalogue model: Responses with web search")
        << std::optional<AIModel>() << QByteArray("/v1/responses")
        << "{\"model\":\"gpt-5.4-mini\",\"input\":\"Tell me\",\"instructions\":" + system +
               ",\"max_output_tokens\":10000,\"tools\":[{\"type\":\"web_search\",\"search_context_size\":"
               "\"medium\"}],"
               "\"stream\":true}";
    const QByteArray withSystem = "\"messages\":[{\"role\":\"system\",\"content\":" + system +
                                  "},{\"role\":\"user\",\"content\":\"Tell me\"}]";
    const QByteArray userOnly = "\"messages\":[{\"role\":\"user\",\"content\":\"Tell me\"}]";
    QTest::newRow("gpt4o") << std::optional(model(ModelType::Gpt4o, "gpt-4o"))
                           << QByteArray("/v1/chat/completions")
                           << "{\"model\":\"gpt-4o\"," + withSystem +
                                  ",\"max_completion_tokens\":4096,\"stream\":true}";
    QTest::newRow("gpt41") << std::optional(model(ModelType::Gpt41, "gpt-4.1"))
                           << QByteArray("/v1/chat/completions")
                           << "{\"model\":\"gpt-4.1\"," + withSystem +
                                  ",\"max_completion_tokens\":10000,\"stream\":true}";
    QTest::newRow("grok3Mini") << std::optional(model(ModelType::Grok3Mini, "grok-3-mini"))
                               << QByteArray("/v1/chat/completions")
                               << "{\"model\":\"grok-3-mini\"," + withSystem +
                                      ",\"max_completion_tokens\":10000,\"stream\":true}";
    QTest::newRow("grok3") << std::optional(model(ModelType::Grok3, "grok-3"))
                           << QByteArray("/v1/chat/completions")
                           << "{\"model\":\"grok-3\"," + withSystem +
                                  ",\"max_completion_tokens\":10000,\"stream\":true}";
    QTest::newRow("openAIo3: no system message")
        << std::optional(model(ModelType::OpenAIo3, "o3")) << QByteArray("/v1/chat/completions")
        << "{\"model\":\"o3\"," + userOnly + ",\"max_completion_tokens\":10000,\"stream\":true}";
    QTest::newRow("openAIo4: no system message")
        << std::optional(model(ModelType::OpenAIo4, "o4-mini")) << QByteArray("/v1/chat/completions")
        << "{\"model\":\"o4-mini\"," + userOnly + ",\"max_completion_tokens\":10000,\"stream\":true}";
}

void TestChatProvider::requestBodies()
{
    QFETCH(std::optional<AIModel>, model);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);

    // The answer has to be in the format of the endpoint the row expects, since each one has its
    // own events. With the other format the generation would not complete, and the test would stop
    // before it looks at the request.
    m_server->enqueue(ScriptedResponse::eventStream(
        path == "/v1/responses" ? SseScript().responsesDelta("ok").responsesCompleted()
                                : SseScript().chatDelta("ok").done()));
    ChatProvider provider(m_env->services);
    QCOMPARE(provider.systemMessage(), SystemMessage);
    provider.setModel(model);
    QCOMPARE(generate(provider, QStringLiteral("Tell me")), Outcome::Completed);

    // Exactly one request: a repeated one would show here, and first() below needs at least one.
    QCOMPARE(m_server->requests.size(), 1);
    const RecordedRequest &request = m_server->requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), path);
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    QCOMPARE(request.header("accept"), QByteArray("text/event-stream"));
    QCOMPARE(request.header(AIServiceClient::PartialKeyHeader), Key.toUtf8());
    const QByteArray clientId = request.header(AIServiceClient::ClientIdentifierHeader);
    // QUuid::fromString() gives a null UUID for text it cannot parse, so this accepts any
    // well-formed identifier. The next line then ties it to the one kept for these preferences.
    QVERIFY(!QUuid::fromString(QLatin1String(clientId)).isNull());
    QCOMPARE(clientId, ProxyConfiguration::clientIdentifier(&m_env->preferences()).toUtf8());

    // Both bodies are compared as parsed objects, so neither the order of the keys nor blanks
    // matter. The expected text is checked for parse errors because a slip in the table would
    // otherwise yield an empty object and a misleading difference.
    QJsonParseError error;
    const QJsonObject expected = QJsonDocument::fromJson(body, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
}

// `field` names the array in the body that carries the conversation. For Responses nothing
// precedes the thread, because the system message travels in `instructions`; for Chat Completions
// it is the first entry of `messages`.
void TestChatProvider::followUpBodies_data()
{
    QTest::addColumn<std::optional<AIModel>>("model");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonArray>("before"); // what comes ahead of the thread
    const QJsonObject system{{"role", "system"}, {"content", SystemMessage}};
    QTest::newRow("Responses: input is a list of messages")
        << std::optional<AIModel>() << QStringLiteral("input") << QJsonArray();
    QTest::newRow("Chat Completions: messages after the system message")
        << std::optional<AIModel>(model(ModelType::Gpt4o, QStringLiteral("gpt-4o")))
        << QStringLiteral("messages") << QJsonArray{system};
}

void TestChatProvider::followUpBodies()
{
    QFETCH(std::optional<AIModel>, model);
    QFETCH(QString, field);
    QFETCH(QJsonArray, before);
    m_server->enqueue(
        ScriptedResponse::eventStream(field == "input" ? SseScript().responsesDelta("ok").responsesCompleted()
                                                       : SseScript().chatDelta("ok").done()));
    ChatProvider provider(m_env->services);
    provider.setModel(model);
    const QList<ChatMessage> thread{{ChatMessage::Role::User, QStringLiteral("Summarise Dune")},
                                    {ChatMessage::Role::Assistant, QStringLiteral("Spice.")}};
    // The 2 is the number of messages at the start of the thread that are kept whatever else is
    // left out. This thread has just two, so all of it is sent, followed by the new question as a
    // user message.
    provider.streamFollowUp(thread, 2, QStringLiteral("Why spice?"));
    // generate() starts a plain prompt, so a follow-up is awaited through the state instead.
    // Streaming is set by the time streamFollowUp() returns, otherwise this loop could pass before
    // the request was sent.
    QTRY_VERIFY_WITH_TIMEOUT(provider.state() != ChatProvider::State::Streaming, 20'000);
    QCOMPARE(provider.state(), ChatProvider::State::Finished);
    QCOMPARE(m_server->requests.size(), 1);
    QJsonArray expected = before;
    expected.append(QJsonObject{{"role", "user"}, {"content", "Summarise Dune"}});
    expected.append(QJsonObject{{"role", "assistant"}, {"content", "Spice."}});
    expected.append(QJsonObject{{"role", "user"}, {"content", "Why spice?"}});
    QCOMPARE(QJsonDocument::fromJson(m_server->requests.first().body)[field].toArray(), expected);
}

// The expected counts come from two limits, 200 messages and 48 KiB of text. With 10,000
// characters each, two first and two latest messages make 40,000 bytes, and a fifth would bring
// 50,000, past 49,152. In the long threads 2 + 196 messages and the question make 199, the system
// message brings that to 200, and the history row sends 1 + 197 + 1 = 199.
void TestChatProvider::followUpsAreBounded_data()
{
    QTest::addColumn<bool>("chatCompletions"); // a system message goes first
    QTest::addColumn<int>("size");             // messages in the thread
    QTest::addColumn<int>("length");           // characters of each
    QTest::addColumn<int>("keepFirst");
    QTest::addColumn<int>("latest"); // how many of the latest go after the first ones

    QTest::newRow("whole thread") << false << 6 << 10 << 2 << 4;
    QTest::newRow("48 KiB of text") << false << 10 << 10'000 << 2 << 2;
    QTest::newRow("200 messages, Responses") << false << 300 << 10 << 2 << 196;
    QTest::newRow("200 messages with the system message") << true << 300 << 10 << 2 << 196;
    QTest::newRow("200 messages, Ask AI's history") << false << 401 << 10 << 1 << 197;
}

void TestChatProvider::followUpsAreBounded()
{
    QFETCH(bool, chatCompletions);
    QFETCH(int, size);
    QFETCH(int, length);
    QFETCH(int, keepFirst);
    QFETCH(int, latest);
    m_server->enqueue(ScriptedResponse::eventStream(
        chatCompletions ? SseScript().chatDelta("ok").done()
                        : SseScript().responsesDelta("ok").responsesCompleted()));
    ChatProvider provider(m_env->services);
    if (chatCompletions)
        provider.setModel(model(ModelType::Gpt4o, QStringLiteral("gpt-4o")));
    QList<ChatMessage> thread;
    for (int i = 0; i < size; ++i) {
        // Each text begins with its index and is padded with dots to the wanted length, so 7 at
        // length 10 becomes "7.........". That makes each message distinct, and the comparison
        // below shows exactly which ones were kept and in what order.
        const QString text = QString::number(i).leftJustified(length, QLatin1Char('.'));
        // Roles alternate, starting with the user, as in a real conversation.
        thread.append({i % 2 == 0 ? ChatMessage::Role::User : ChatMessage::Role::Assistant, text});
    }
    provider.streamFollowUp(thread, keepFirst, QStringLiteral("Why?"));
    QTRY_VERIFY_WITH_TIMEOUT(provider.state() != ChatProvider::State::Streaming, 20'000);
    QCOMPARE(provider.state(), ChatProvider::State::Finished);

    const QJsonArray sent =
        QJsonDocument::fromJson(m_server->requests.first().body)[chatCompletions ? "messages" : "input"]
            .toArray();
    QStringList texts;
    // Counted in UTF-8 bytes over all the entries, the system message included, whereas `texts`
    // leaves that message out because it is not part of the thread.
    qsizetype bytes = 0;
    for (const QJsonValue &m : sent) {
        if (m["role"] != "system")
            texts.append(m["content"].toString());
        bytes += m["content"].toString().toUtf8().size();
    }
    // Rebuilds what should remain: the first `keepFirst` messages, the last `latest` ones and the
    // question. A gap in the middle is expected. Messages sent twice or out of order would make
    // the lists differ.
    QStringList expected;
    for (const ChatMessage &m : thread.first(keepFirst) + thread.last(latest))
        expected.append(m.text);
    expected.append(QStringLiteral("Why?"));
    QCOMPARE(texts, expected);
    // What the service admits.
    QVERIFY2(sent.size() <= 200, qPrintable(QString::number(sent.size())));
    QVERIFY(bytes <= qsizetype(64) * 1024);
}

// Covers the three line ends an event stream may use, each with four ways of cutting the body.
// Size 0 sends it whole. Pieces of one byte separate CR from LF and split characters of several
// bytes, so the reader must not take a lone CR at the end of a read for a complete line end and
// the LF after it for an empty line.
void TestChatProvider::responsesStream_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<int>("pieceSize");

    for (const auto &[name, end] :
         {std::pair{"LF", QByteArray("\n")}, {"CRLF", QByteArray("\r\n")}, {"CR", QByteArray("\r")}}) {
        for (int piece : {0, 1, 7, 4096})
            QTest::addRow("%s, pieces of %d", name, piece) << end << piece;
    }
}

void TestChatProvider::responsesStream()
{
    QFETCH(QByteArray, lineEnd);
    QFETCH(int, pieceSize);

    // Chosen to be awkward for a reader that works on bytes: a dash of three bytes in UTF-8, an
    // emoji of four bytes that is a surrogate pair in a QString, a line break and quotes inside a
    // JSON string, and an empty delta. Of the six deltas five carry text, hence five change
    // signals below. Clearing a response that is already empty at the start adds none.
    const QStringList deltas = {QStringLiteral("# Dune\n\n"),
                                QStringLiteral("**Paul** Atreides"),
                                QString::fromUtf8(" \u2014 the Kwisatz"),
                                QString::fromUtf8(" Haderach \U0001F4DA"),
                                QStringLiteral("\r\n- spice: \"melange\""),
                                QStringLiteral("")};
    SseScript script(lineEnd);
    script.responsesPrelude().comment(" keep-alive");
    for (const QString &d : deltas)
        script.responsesDelta(d);
    // The closing events repeat the complete text. The response must equal it once, so the
    // repeated text may not be appended to what the deltas built up.
    const QString full = deltas.join(QString());
    script.responsesEpilogue(full);
    m_server->enqueue(ScriptedResponse::eventStream(script, pieceSize));

    ChatProvider provider(m_env->services);
    QSignalSpy changes(&provider, &ChatProvider::responseChanged);
    QCOMPARE(generate(provider), Outcome::Completed);
    QCOMPARE(provider.response(), full);
    // One change per delta that carried text.
    QCOMPARE(changes.size(), deltas.size() - 1);
    QVERIFY(!provider.fetchFailed());
    QCOMPARE(provider.errorMessage(), QString());
    QVERIFY(!provider.isStreaming());
}

void TestChatProvider::chatCompletionsStream_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("whole") << 0;
    QTest::newRow("one byte") << 1;
}

void TestChatProvider::chatCompletionsStream()
{
    QFETCH(int, pieceSize);
    SseScript script;
    // Between the two text deltas come chunks without text: one with just a role, one with an
    // empty choices list and usage numbers, one whose content is null, and a last one with
    // finish_reason and an unknown field. None of them may add anything to the response or end it
    // as a failure. The delta after [DONE] has to be ignored.
    script.data(R"({"id":"c","choices":[{"index":0,"delta":{"role":"assistant"}}]})")
        .chatDelta(QStringLiteral("Themes: "))
        .data(R"({"id":"c","choices":[],"usage":{"total_tokens":3}})")
        .data(R"({"id":"c","choices":[{"index":0,"delta":{"content":null},"finish_reason":null}]})")
        .chatDelta(QString::fromUtf8("power \u2014 and ecology"))
        .data(R"({"id":"c","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"unknown":{"x":1}})")
        .done()
        .chatDelta(QStringLiteral(" (after the end)"));
    m_server->enqueue(ScriptedResponse::eventStream(script, pieceSize));

    ChatProvider provider(m_env->services);
    provider.setModel(model(ModelType::Gpt41, "gpt-4.1"));
    QCOMPARE(generate(provider), Outcome::Completed);
    QCOMPARE(provider.response(), QString::fromUtf8("Themes: power \u2014 and ecology"));
    QVERIFY(!provider.fetchFailed());
}

// Rows sit at the edges of the ranges. 500, 503 and 599 share the text about servers, while 600
// falls back to the general one, so the range ends at 599. 401 and 429 have texts of their own,
// and 400 and 404 get the general text like any other status.
void TestChatProvider::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("429") << 429
                         << "You're sending too many requests. Please wait and try again later.\n\nError: ";
    const QString servers = QStringLiteral(
        "Our servers are having issues right now. Check the status page or try again shortly.\n\nError: ");
    QTest::newRow("500") << 500 << servers;
    QTest::newRow("503") << 503 << servers;
    QTest::newRow("599") << 599 << servers;
    QTest::newRow("401") << 401
                         << "Authentication failed. Please log in again or contact support.\n\nError: ";
    const QString other =
        QStringLiteral("We couldn't process your request right now. Please try again later.\n\nError: ");
    QTest::newRow("404") << 404 << other;
    QTest::newRow("400") << 400 << other;
    QTest::newRow("600") << 600 << other;
}

void TestChatProvider::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    const QByteArray body = R"({"error":"rate"})";
    m_server->enqueue(ScriptedResponse::json(status, body));

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    // The body follows the text for the status, so the 429 row ends in: Error: {"error":"rate"}.
    // The same body must not show up as the response, which stays empty.
    QCOMPARE(provider.errorMessage(), text + QString::fromUtf8(body));
    QVERIFY(provider.fetchFailed());
    // The Tomely service answered: nothing to change in the settings.
    QVERIFY(!provider.offersServiceSettings());
    QCOMPARE(provider.response(), QString());
    QVERIFY(m_env->log.contains(QStringLiteral("Received %1 with body: {\"error\":\"rate\"}").arg(status)));
}

void TestChatProvider::htmlErrorPageShownAsText()
{
    // The visible text is "502 Bad Gateway" from the heading and "nginx & friends" from the
    // paragraph below, with the entity decoded. The title repeats the heading, so the message
    // would hold it twice if the head were not dropped. Style rules and script code must not show
    // either.
    const QByteArray page =
        "<html>\r\n<head><title>502 Bad Gateway</title><style>body{color:red}</style></head>\r\n"
        "<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx &amp; "
        "friends</center>\r\n<script>alert(1)</script></body>\r\n</html>\r\n";
    m_server->enqueue(ScriptedResponse::text(502, page, "text/html"));

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.errorMessage(),
             QStringLiteral("Our servers are having issues right now. Check the status page or try again "
                            "shortly.\n\nError: 502 Bad Gateway\nnginx & friends"));
    // The log keeps the body as it came.
    QVERIFY(m_env->log.contains(QStringLiteral("Received 502 with body: ") + QString::fromUtf8(page)));
}

// A failure in the middle of a stream can arrive in several shapes: `message` at the top level of
// an error event, nested under `error`, nested under `response.error` in response.failed, or in a
// Chat Completions chunk that has no event name. In each case the text of `message` is what the
// user is told.
void TestChatProvider::errorEvents_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("errorEvent");
    QTest::addColumn<QString>("message");

    QTest::newRow("error event, fields at the top level")
        << false
        << QByteArray(
               "event: error\ndata: {\"type\":\"error\",\"code\":\"rate_limit_exceeded\",\"message\":\"Slow "
               "down\",\"param\":null,\"sequence_number\":12}\n\n")
        << "Slow down";
    QTest::newRow("error event, nested under error")
        << false
        << QByteArray("event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"server_error\",\"code\":"
                      "\"server_error\",\"message\":\"The model crashed\"}}\n\n")
        << "The model crashed";
    QTest::newRow("response.failed")
        << false
        << QByteArray(
               "event: response.failed\ndata: {\"type\":\"response.failed\",\"response\":{\"id\":\"r\","
               "\"status\":\"failed\",\"error\":{\"code\":\"server_error\",\"message\":\"Failed "
               "upstream\"}}}\n\n")
        << "Failed upstream";
    QTest::newRow("chat chunk holding an error")
        << true
        << QByteArray("data: {\"error\":{\"message\":\"Context too long\",\"type\":\"invalid_request\"}}\n\n")
        << "Context too long";
}

void TestChatProvider::errorEvents()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, errorEvent);
    QFETCH(QString, message);

    SseScript script;
    if (chat)
        script.chatDelta(QStringLiteral("Half ")).chatDelta(QStringLiteral("an answer"));
    else
        script.responsesPrelude()
            .responsesDelta(QStringLiteral("Half "))
            .responsesDelta(QStringLiteral("an answer"));
    // The error lies between two parts of a valid answer. The text before it has to stay on
    // screen, and nothing after it may count, neither the further delta nor the closing events
    // that would otherwise report success.
    script.raw(errorEvent);
    if (chat)
        script.chatDelta(QStringLiteral(" and more")).done();
    else
        script.responsesDelta(QStringLiteral(" and more")).responsesEpilogue(QStringLiteral("whole"));
    // Pieces of 5 bytes spread the error event over many reads, so it can be recognised only after
    // the lines have been put together again.
    m_server->enqueue(ScriptedResponse::eventStream(script, 5));

    ChatProvider provider(m_env->services);
    if (chat)
        provider.setModel(model(ModelType::Gpt4o, "gpt-4o"));
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.response(), QStringLiteral("Half an answer"));
    QCOMPARE(provider.errorMessage(), SomethingWentWrong + message);
    QVERIFY(provider.fetchFailed());
    QVERIFY(m_env->log.contains(QStringLiteral("Streaming error: ") + message));
}

// The verdict depends on what closed the answer, not on how the connection ended. A completed
// event, [DONE] or finish_reason "stop" means success, even if the connection breaks right after
// it. Stopping at the output limit is also success, with a flag. Any other reason to stop, and any
// end without a closing event, is a failure that keeps the text received so far.
void TestChatProvider::closingEvent_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cutAfterBody"); // the connection breaks instead of closing
    QTest::addColumn<int>("delayMs");       // between pieces of 40 bytes
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("lengthLimit");
    QTest::addColumn<QString>("message"); // of a failure, when the server chose it

    // Both lambdas build a new script on each call and return it by value, so a row can add its
    // own closing event without changing the others.
    const auto responses = [] {
        return SseScript().responsesPrelude().responsesDelta("Half ").responsesDelta("an answer");
    };
    const auto chat = [] { return SseScript().chatDelta("Half ").chatDelta("an answer"); };
    const int completed = int(Outcome::Completed);
    const int failed = int(Outcome::Failed);
    // Used where the server closes the connection properly but too early. The rows in which the
    // connection breaks leave the message empty instead, as the reason then comes from the network
    // layer, and the test checks just how it starts.
    const QString cutOff = SomethingWentWrong + QStringLiteral("The answer was cut off before it finished.");
    const QString stopped = QStringLiteral("The AI service stopped this answer before it finished.");

    QTest::newRow("responses: closed without response.completed")
        << false << responses().body() << false << 0 << failed << false << cutOff;
    QTest::newRow("responses: slow, then closed without response.completed")
        << false << responses().body() << false << 30 << failed << false << cutOff;
    QTest::newRow("responses: cut by a proxy")
        << false << responses().body() << true << 0 << failed << false << QString();
    QTest::newRow("responses: completed")
        << false << responses().responsesCompleted().body() << false << 0 << completed << false << QString();
    QTest::newRow("responses: completed, then the connection breaks")
        << false << responses().responsesCompleted().body() << true << 0 << completed << false << QString();
    QTest::newRow("responses: incomplete at the output limit")
        << false << responses().responsesIncomplete("max_output_tokens").body() << false << 0 << completed
        << true << QString();
    // Stopped by the service's content filter (or for any other reason): no answer.
    QTest::newRow("responses: incomplete for another reason")
        << false << responses().responsesIncomplete("content_filter").body() << false << 0 << failed << false
        << stopped;
    QTest::newRow("chat: closed without [DONE] or finish_reason")
        << true << chat().body() << false << 0 << failed << false << cutOff;
    QTest::newRow("chat: cut by a proxy")
        << true << chat().body() << true << 0 << failed << false << QString();
    QTest::newRow("chat: [DONE]") << true << chat().done().body() << false << 0 << completed << false
                                  << QString();
    QTest::newRow("chat: finish_reason stop, no [DONE]")
        << true << chat().chatFinish("stop").body() << false << 0 << completed << false << QString();
    QTest::newRow("chat: finish_reason length")
        << true << chat().chatFinish("length").done().body() << false << 0 << completed << true << QString();
    QTest::newRow("chat: finish_reason content_filter")
        << true << chat().chatFinish("content_filter").done().body() << false << 0 << failed << false
        << stopped;
}

void TestChatProvider::closingEvent()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, body);
    QFETCH(bool, cutAfterBody);
    QFETCH(int, delayMs);
    QFETCH(int, outcome);
    QFETCH(bool, lengthLimit);
    QFETCH(QString, message);

    // Without a delay the body goes out in one piece. With one it is cut into pieces of 40 bytes
    // sent 30 ms apart, so the end of the connection is seen in a later read than the text.
    ScriptedResponse r = ScriptedResponse::eventStream(body, delayMs ? 40 : 0, delayMs);
    r.abortAfterChunks = cutAfterBody;
    m_server->enqueue(r);

    ChatProvider provider(m_env->services);
    if (chat)
        provider.setModel(model(ModelType::Gpt41, "gpt-4.1"));
    QCOMPARE(generate(provider), Outcome(outcome));
    QCOMPARE(provider.response(), QStringLiteral("Half an answer"));
    QCOMPARE(provider.fetchFailed(), outcome == int(Outcome::Failed));
    QCOMPARE(provider.stoppedAtLengthLimit(), lengthLimit);
    if (!message.isEmpty())
        QCOMPARE(provider.errorMessage(), message);
    else if (outcome == int(Outcome::Failed))
        QVERIFY(provider.errorMessage().startsWith(SomethingWentWrong));
}

// A page of a sign-in portal, or a server that ignores the request to
// stream: no answer, and the reason says what came instead of one.
void TestChatProvider::answerThatIsNoStream_data()
{
    // `told` is the bare media type: the first row sends "text/html; charset=utf-8" and expects
    // "text/html" in the message, so parameters are cut off.
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("told"); // the type the reason names

    QTest::newRow("a web page") << QByteArray("text/html; charset=utf-8")
                                << QByteArray("<html><body>Sign in to the network</body></html>")
                                << QStringLiteral("text/html");
    QTest::newRow("a whole answer at once")
        << QByteArray("application/json")
        << QByteArray(R"({"output":[{"content":[{"type":"output_text","text":"Dune is..."}]}]})")
        << QStringLiteral("application/json");
    // An empty body is also reported by its type. The check of the type therefore comes before the
    // one for an empty answer, which has another message.
    QTest::newRow("nothing") << QByteArray("text/plain") << QByteArray() << QStringLiteral("text/plain");
}

void TestChatProvider::answerThatIsNoStream()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, told);
    // The status is 200, so nothing but the content type tells this apart from an answer. The JSON
    // row even holds a finished text, which must not be shown as if it had been streamed.
    m_server->enqueue(ScriptedResponse::text(200, body, type));

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.errorMessage(),
             SomethingWentWrong +
                 QStringLiteral("The AI service sent %1 instead of a streamed answer.").arg(told));
}

// A proper end is not enough for success; there has to be some visible text. The second row sends
// " \n\n ", which is not an empty string but consists of whitespace alone and counts as no answer.
void TestChatProvider::emptyAnswerIsAFailure_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("responses: completed without text")
        << false << SseScript().responsesPrelude().responsesEpilogue(QString()).body();
    QTest::newRow("responses: only blanks")
        << false << SseScript().responsesDelta(" \n\n ").responsesCompleted().body();
    QTest::newRow("chat: [DONE] without text")
        << true
        << SseScript().data(R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})").done().body();
}

void TestChatProvider::emptyAnswerIsAFailure()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, body);
    m_server->enqueue(ScriptedResponse::eventStream(body));

    ChatProvider provider(m_env->services);
    if (chat)
        provider.setModel(model(ModelType::Gpt41, "gpt-4.1"));
    QCOMPARE(generate(provider), Outcome::Failed);
    QVERIFY(provider.fetchFailed());
    QCOMPARE(provider.errorMessage(),
             SomethingWentWrong + QStringLiteral("The AI service sent an empty answer."));
}

// Each row is something a stream may carry that holds no usable event: plain words instead of
// JSON, broken JSON, an array, an object with an unknown type or none, a delta that is a number,
// or a chunk without choices. Reading has to go on after any of them.
void TestChatProvider::unreadableEventsAreSkipped_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("junk");

    QTest::newRow("data: ping") << false << QByteArray("data: ping\n\n");
    QTest::newRow("data: keep-alive, chat") << true << QByteArray("data: keep-alive\n\n");
    QTest::newRow("not JSON") << false << QByteArray("data: {not json\n\n");
    QTest::newRow("JSON that is no object") << true << QByteArray("data: [1,2]\n\n");
    QTest::newRow("unknown type") << false << QByteArray("event: ping\ndata: {\"type\":\"ping\"}\n\n");
    QTest::newRow("no type") << false << QByteArray("data: {\"hello\":1}\n\n");
    QTest::newRow("text delta without its text")
        << false << QByteArray("data: {\"type\":\"response.output_text.delta\",\"delta\":7}\n\n");
    QTest::newRow("chat chunk without choices") << true << QByteArray("data: {\"id\":\"c\"}\n\n");
}

void TestChatProvider::unreadableEventsAreSkipped()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, junk);

    SseScript script;
    // The junk comes before, between and after the two deltas. It must not end the generation,
    // spoil the text or swallow the event that follows it.
    if (chat)
        script.raw(junk).chatDelta("One ").raw(junk).chatDelta("answer").raw(junk).done();
    else
        script.responsesPrelude()
            .raw(junk)
            .responsesDelta("One ")
            .raw(junk)
            .responsesDelta("answer")
            .raw(junk)
            .responsesEpilogue("One answer");
    m_server->enqueue(ScriptedResponse::eventStream(script, 9));

    ChatProvider provider(m_env->services);
    if (chat)
        provider.setModel(model(ModelType::Gpt41, "gpt-4.1"));
    QCOMPARE(generate(provider), Outcome::Completed);
    QCOMPARE(provider.response(), QStringLiteral("One answer"));
    QVERIFY(!provider.fetchFailed());
    // Logged once for the stream, however often it came.
    const QString skipped = QStringLiteral("Skipped an event of the AI service that could not be read: ");
    // The junk was sent three times, but exactly one line about it is expected. Each comparison
    // adds 0 or 1 to the count. The ordinary opening and closing events must not be logged as
    // skipped either, since that would raise the number.
    qsizetype lines = 0;
    for (const QString &line : std::as_const(m_env->log.lines))
        lines += line.startsWith(skipped);
    QCOMPARE(lines, qsizetype(1));
}

void TestChatProvider::citedSources()
{
    SseScript script;
    script.responsesPrelude()
        .responsesDelta("Dune ")
        .responsesCitation("https://example.org/book", "A page about the book")
        .responsesCitation("https://example.org/book", "The same page again")
        .responsesDelta("is long.")
        .responsesCitation("https://news.example/dune", QString())
        .responsesEpilogue("Dune is long.");
    // The connection stays open after the closing event, so the generation has to finish because
    // of that event. A provider that waited for the server to hang up would still be streaming
    // when the check below gives up.
    m_server->enqueue(stalled(script));

    ChatProvider provider(m_env->services);
    QSignalSpy changed(&provider, &ChatProvider::sourcesChanged);
    provider.streamResponse(QStringLiteral("p"));
    QTRY_VERIFY(!provider.isStreaming());
    // Three citations lead to two sources. The second one repeats the first address and is
    // dropped, so the first title stays and no signal is sent for it. A source without a title is
    // kept, with an empty one. The order is that of first appearance.
    const QList<AnswerSource> expected{{"https://example.org/book", "A page about the book"},
                                       {"https://news.example/dune", ""}};
    QCOMPARE(provider.sourceList(), expected);
    QCOMPARE(provider.sources().first().toMap().value("title").toString(),
             QStringLiteral("A page about the book"));
    QCOMPARE(changed.size(), 2);

    // A stored answer shown instead has no citations of the stream.
    provider.setResponse(QStringLiteral("Stored"));
    QVERIFY(provider.sourceList().isEmpty());
}

void TestChatProvider::disconnectAfterDeltas()
{
    ScriptedResponse r = ScriptedResponse::eventStream(SseScript()
                                                           .responsesPrelude()
                                                           .responsesDelta(QStringLiteral("Some "))
                                                           .responsesDelta(QStringLiteral("text")));
    r.abortAfterChunks = true;
    m_server->enqueue(r);

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.response(), QStringLiteral("Some text"));
    QVERIFY(provider.fetchFailed());
    // The reason for a broken connection is worded by the network layer, so the test asks just for
    // the known start and, on the next line, for something after it.
    QVERIFY(provider.errorMessage().startsWith(SomethingWentWrong));
    QVERIFY(provider.errorMessage().size() > SomethingWentWrong.size());
    QVERIFY(m_env->log.anyStartsWith(QStringLiteral("Streaming error: ")));
}

void TestChatProvider::cancelMidStream()
{
    m_server->enqueue(stalled(SseScript()
                                  .responsesPrelude()
                                  .responsesDelta(QStringLiteral("Hello"))
                                  .responsesDelta(QStringLiteral(" world"))));
    // Connected before the request goes out, so a disconnection cannot be missed however early it
    // happens.
    QSignalSpy gone(m_server.get(), &FakeHttpServer::clientDisconnected);

    ChatProvider provider(m_env->services);
    QSignalSpy finished(&provider, &ChatProvider::stateChanged);
    provider.streamResponse(QStringLiteral("p"));
    // Waits until both deltas have arrived. Cancelling earlier could cut the text short and would
    // make the comparison after the cancel depend on timing.
    QTRY_COMPARE(provider.response(), QStringLiteral("Hello world"));
    QVERIFY(provider.isStreaming());

    provider.streamTask()->cancel();
    // Checked directly after cancel(), without running the event loop, so the change of state has
    // to happen inside that call. The text received so far stays, and a cancel counts neither as a
    // failure nor as an error message.
    QCOMPARE(finished.size(), 2); // streaming, then its end
    QCOMPARE(provider.state(), ChatProvider::State::Cancelled);
    QVERIFY(provider.streamTask()->isCancelled());
    QVERIFY(!provider.isStreaming());
    QCOMPARE(provider.response(), QStringLiteral("Hello world"));
    QVERIFY(!provider.fetchFailed());
    QCOMPARE(provider.errorMessage(), QString());
    QVERIFY(m_env->log.contains(QStringLiteral("Request was cancelled by the user")));
    // The server notices the dropped connection only through the event loop, so this needs a wait,
    // unlike the state checks above.
    QVERIFY(gone.wait(5000));
}

void TestChatProvider::cancelWhileSilent_data()
{
    QTest::addColumn<bool>("beforeHeaders");
    QTest::newRow("no answer yet") << true;
    QTest::newRow("headers, then silence") << false;
}

void TestChatProvider::cancelWhileSilent()
{
    QFETCH(bool, beforeHeaders);
    // An empty body that stalls gives headers and then silence. With the delay of ten minutes set
    // below not even the headers arrive, and the cancel meets a request that has no reply yet.
    ScriptedResponse r = stalled(QByteArray());
    if (beforeHeaders)
        r.delayBeforeMs = 600'000;
    m_server->enqueue(r);
    QSignalSpy received(m_server.get(), &FakeHttpServer::requestReceived);
    QSignalSpy gone(m_server.get(), &FakeHttpServer::clientDisconnected);

    ChatProvider provider(m_env->services);
    QSignalSpy finished(&provider, &ChatProvider::stateChanged);
    provider.streamResponse(QStringLiteral("p"));
    // The cancel should hit a request the server has already taken in, not one still waiting to be
    // sent.
    QVERIFY(received.wait(5000));
    QVERIFY(m_server->settle(&m_env->network())); // what the server wrote has had time to arrive
    QVERIFY(provider.isStreaming());

    provider.cancel();
    // Over before cancel() returns, and the connection is dropped.
    QCOMPARE(finished.size(), 2); // streaming, then its end
    QCOMPARE(provider.state(), ChatProvider::State::Cancelled);
    QVERIFY(!provider.fetchFailed());
    QVERIFY(gone.wait(5000));
}

void TestChatProvider::silenceLimit_data()
{
    QTest::addColumn<bool>("stall");
    QTest::addColumn<QByteArray>("keepAlive"); // sent every 250 ms after the first delta
    QTest::addColumn<int>("outcome");
    QTest::newRow("silent after a delta: fails") << true << QByteArray() << int(Outcome::Failed);
    // Only text is progress.
    QTest::newRow("only keep-alive comments after a delta: fails")
        << true << QByteArray(": keep-alive\n") << int(Outcome::Failed);
    QTest::newRow("only data: ping after a delta: fails")
        << true << QByteArray("data: ping\n\n") << int(Outcome::Failed);
    QTest::newRow("only progress events after a delta: fails")
        << true << QByteArray("event: response.in_progress\ndata: {\"type\":\"response.in_progress\"}\n\n")
        << int(Outcome::Failed);
    QTest::newRow("slow but never silent for the limit: completes")
        << false << QByteArray() << int(Outcome::Completed);
}

// The limit measures the time since text last arrived, not the length of the whole answer.
// Keep-alive comments, pings and progress events do not start it again, so a server that sends
// nothing else still runs into the limit. An answer that is slow but keeps bringing text does not.
void TestChatProvider::silenceLimit()
{
    QFETCH(bool, stall);
    QFETCH(QByteArray, keepAlive);
    QFETCH(int, outcome);

    SseScript script;
    script.responsesDelta(QStringLiteral("a"));
    // The slow row sends "a", six times "b" and the closing event, hence "abbbbbb" at the end. In
    // the other rows the script is the single delta "a", and what follows it is decided below.
    if (!stall) {
        for (int i = 0; i < 6; ++i)
            script.responsesDelta(QStringLiteral("b"));
        script.responsesCompleted();
    }
    // Pieces arrive 250 ms apart, the whole answer takes longer than the limit.
    ScriptedResponse r = ScriptedResponse::eventStream(script, stall ? 0 : 80, stall ? 0 : 250);
    if (!keepAlive.isEmpty()) {
        // A keep-alive every 250 ms, for longer than the limit, then the
        // rest of the answer: too late.
        r.delayBetweenChunksMs = 250;
        // Twelve pieces 250 ms apart take 3 seconds against a limit of 1 second. The delta and
        // closing event appended after them would complete the answer if keep-alives counted as
        // progress, so the expected response of just "a" shows that they do not.
        for (int i = 0; i < 12; ++i)
            r.chunks.append(keepAlive);
        r.chunks.append(SseScript().responsesDelta(QStringLiteral("b")).responsesCompleted().body());
    }
    // With keep-alives the chunks themselves fill the time, and the server may close after the
    // last one. Without them the open connection provides the silence.
    r.stallAfterChunks = stall && keepAlive.isEmpty();
    m_server->enqueue(r);

    ChatProvider provider(m_env->services);
    provider.setWaitLimit(std::chrono::milliseconds(1000));
    QCOMPARE(generate(provider), Outcome(outcome));
    if (stall) {
        QCOMPARE(provider.response(), QStringLiteral("a"));
        QCOMPARE(provider.errorMessage(), SomethingWentWrong + QStringLiteral("The request timed out."));
        QVERIFY(provider.fetchFailed());
    } else {
        QCOMPARE(provider.response(), QStringLiteral("abbbbbb"));
        QVERIFY(!provider.fetchFailed());
    }
}

void TestChatProvider::errorBodyLimits_data()
{
    QTest::addColumn<int>("delayMs"); // between pieces of the body
    QTest::addColumn<int>("pieces");  // of 1 KiB; the server then keeps the connection open
    QTest::addColumn<int>("kept");    // KiB of the body in the message
    // Limits here: 1 s, 4 KiB.
    QTest::newRow("a body that drips") << 300 << 40 << -1;
    // 64 pieces of 1 KiB at once run into the size limit long before the time limit. The row above
    // sends one piece every 300 ms, so all 40 would take about 12 seconds and the limit of 1
    // second comes first. Its -1 means that no exact amount is expected, just less than the whole.
    QTest::newRow("a body past the size limit, fast") << 0 << 64 << 4;
}

void TestChatProvider::errorBodyLimits()
{
    QFETCH(int, delayMs);
    QFETCH(int, pieces);
    QFETCH(int, kept);
    ScriptedResponse r = ScriptedResponse::text(500, QByteArray());
    r.chunks.clear();
    // Each piece is 1023 letters and a line break, 1 KiB together, so counting the letters in the
    // message tells how much of the body was kept.
    for (int i = 0; i < pieces; ++i)
        r.chunks.append(QByteArray(1023, 'e') + '\n');
    r.delayBetweenChunksMs = delayMs;
    // Without a length in the headers the client cannot tell how much is coming, and as the
    // connection stays open too, its own limits have to end the reading.
    r.sendContentLength = false;
    r.stallAfterChunks = true;
    m_server->enqueue(r);

    ChatProvider provider(m_env->services);
    // The wait for text gets a minute, longer than generate() waits, so that just the limits for
    // error bodies, set on the next line, can end this generation in time.
    provider.setWaitLimit(std::chrono::milliseconds(60'000));
    provider.setErrorBodyLimits(std::chrono::milliseconds(1000), 4096);
    QCOMPARE(generate(provider), Outcome::Failed);
    // The failure is the server's, reported with the part of its page that came.
    QVERIFY2(provider.errorMessage().startsWith(QStringLiteral("Our servers are having issues")),
             qPrintable(provider.errorMessage().left(200)));
    // Takes everything after the first "Error: ", which leaves out the fixed text. That text
    // contains the letter e too and would falsify the count.
    const QString body = provider.errorMessage().section(QStringLiteral("Error: "), 1);
    const qsizetype es = body.count(QLatin1Char('e'));
    // 4 KiB of the body hold 4 × 1023 = 4092 letters. The check accepts 3072 to 4096, which leaves
    // room for an incomplete last piece. For the dripping body anything below 40 × 1023 = 40,920
    // shows that reading stopped early.
    if (kept > 0)
        QVERIFY2(es <= kept * qsizetype(1024) && es >= (kept - 1) * qsizetype(1024),
                 qPrintable(QString::number(es)));
    else
        QVERIFY2(es < pieces * qsizetype(1023), qPrintable(QString::number(es)));
}

void TestChatProvider::answerTextLimit()
{
    SseScript script;
    // Sixteen pieces of 64 KiB are exactly 1 MiB and still fit. The seventeenth goes past the
    // limit, so it is left out entirely and ends the generation, and the closing event queued
    // after it no longer counts.
    const QString piece(qsizetype(64) * 1024, QLatin1Char('w'));
    for (int i = 0; i < 17; ++i)
        script.responsesDelta(piece);
    script.responsesCompleted();
    m_server->enqueue(ScriptedResponse::eventStream(script, 256 * 1024));

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.response().size(), 16 * piece.size());
    QCOMPARE(provider.errorMessage(),
             SomethingWentWrong + QStringLiteral("The answer grew past 1 MiB of text and was stopped."));
}

// A server that sends an answer without end, as fast as the client takes
// it, on a thread of its own: it counts what the socket took.
class EndlessServer : public QThread
{
public:
    // Bytes that have left the socket's own buffer. The server thread adds to it while the test
    // reads it from the main thread, hence atomic.
    std::atomic<qint64> written{0};
    std::atomic<bool> stop{false};
    // Not atomic: run() writes it before it sets m_listening, and the constructor returns after it
    // has seen that flag, so whoever holds the finished object reads the final value.
    quint16 port = 0;

    // Returns once the server listens, so that the test can use `port` at once for the address it
    // gives the provider.
    EndlessServer()
    {
        start();
        while (!m_listening.load())
            std::this_thread::yield();
    }
    // Stops and joins the thread here, while the members run() uses still exist. A QThread must
    // not be destroyed while it is running. The loop in run() looks at `stop` at least about every
    // 100 ms once it is sending.
    ~EndlessServer() override
    {
        stop = true;
        wait();
    }

private:
    std::atomic<bool> m_listening{false};

    // Server and socket are created in this thread and used with the blocking waitFor calls, so no
    // event loop is needed and sending goes on while the main thread is blocked.
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port = server.serverPort();
        m_listening = true;
        if (!server.waitForNewConnection(60'000))
            return;
        QTcpSocket *socket = server.nextPendingConnection();
        QByteArray request;
        // A blank line ends the request headers. The body is of no interest here, so the answer
        // starts without waiting for it. No Content-Length is sent, which lets the stream go on
        // until one side closes.
        while (!stop && !request.contains("\r\n\r\n") && socket->waitForReadyRead(60'000))
            request += socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        socket->write(SseScript().responsesPrelude().body());
        // A block of 256 small deltas is built once and sent over and over, which keeps the server
        // fast: it spends its time writing, not putting JSON together.
        SseScript block;
        for (int i = 0; i < 256; ++i)
            block.responsesDelta(QStringLiteral("word "));
        const QByteArray pieces = block.body();
        while (!stop && socket->state() == QAbstractSocket::ConnectedState) {
            // Only as much as the socket takes at once is written.
            if (socket->bytesToWrite() < pieces.size())
                socket->write(pieces);
            // Counts what the kernel took as the drop in bytesToWrite() during the wait. If 5000
            // bytes are pending before and 2000 after, 3000 are added. When the client stops
            // reading and the buffers are full, the wait times out, nothing drops and `written`
            // stands still, which is what the test looks for.
            const qint64 before = socket->bytesToWrite();
            socket->waitForBytesWritten(100);
            written += before - socket->bytesToWrite();
        }
    }
};

// The network layer holds at most a bounded part of a stream the app has
// not read yet: a server that sends faster than the app reads (the app
// busy on the screen) is held back, not buffered without end.
void TestChatProvider::busyReaderHoldsAFastServerBack()
{
    EndlessServer server;
    // Replaces the address init() set with that of the endless server. This has to happen before
    // the provider is built.
    qputenv("TOMELY_PROXY_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(server.port));
    ChatProvider provider(m_env->services);
    // Stays at -1 until the measurement is done. After that it is the number of bytes the server
    // had got rid of when it came to a halt.
    qint64 heldAt = -1;
    // At the first text the app is busy: it reads nothing until the server
    // is held back (it has written nothing for a second) or has sent far
    // more than any buffer on the way holds.
    QObject::connect(&provider, &ChatProvider::responseChanged, &provider, [&server, &heldAt] {
        // The slot runs for each piece of text, but the measurement is made once. Later calls
        // return at once, so the main loop can go on to the cancel below.
        if (heldAt >= 0)
            return;
        // This loop blocks the main thread on purpose, so no socket is read meanwhile. It compares
        // the counter every 20 ms and restarts the clock whenever it has moved. It leaves after a
        // second without movement, or at 256 MiB or 120 seconds, so that a client without a bound
        // fails the test instead of filling the memory.
        qint64 last = server.written;
        auto since = std::chrono::steady_clock::now();
        const auto start = since;
        while (server.written < qint64(256) * 1024 * 1024 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (server.written != last) {
                last = server.written;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(1)) {
                break;
            }
        }
        heldAt = server.written;
    });
    provider.streamResponse(QStringLiteral("p"));
    QTRY_VERIFY_WITH_TIMEOUT(heldAt >= 0, 120'000);
    // The stream has no end of its own, so the generation has to be cancelled. Dropping the
    // connection also lets the server thread leave its loop.
    provider.cancel();
    // What the kernel's socket buffers (here up to 36 MiB) and the network
    // layer hold together.
    QVERIFY2(heldAt < qint64(96) * 1024 * 1024, qPrintable(QString::number(heldAt)));
}

void TestChatProvider::oversizedLine()
{
    QByteArray line = "data: {\"type\":\"response.output_text.delta\",\"delta\":\"";
    // 1,048,586 letters on top of the opening of the event, so the line passes 1,048,576 bytes
    // before its end is reached. The rest, sent after it, would make a valid delta, so it is the
    // length and not the content that has to fail the generation. The text before it is kept.
    line += QByteArray((1 << 20) + 10, 'x');
    m_server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("ok ")).raw(line).raw("\"}\n\n").body(), 64 * 1024));

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.response(), QStringLiteral("ok "));
    QCOMPARE(provider.errorMessage(),
             SomethingWentWrong + QStringLiteral("The AI service sent a line longer than 1024 KiB."));
}

void TestChatProvider::twoGenerationsInARow()
{
    ScriptedResponse broken =
        ScriptedResponse::eventStream(SseScript().responsesDelta(QStringLiteral("first, partly")));
    broken.abortAfterChunks = true;
    // The answers are used up in the order they are queued, one per request: first a broken
    // connection, then a 429, then a complete answer.
    m_server->enqueue(broken);
    m_server->enqueue(ScriptedResponse::json(429, R"({"error":"rate"})"));
    m_server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("second")).responsesCompleted()));

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.response(), QStringLiteral("first, partly"));
    QCOMPARE(generate(provider), Outcome::Failed);
    const QString rateText = QStringLiteral(
        "You're sending too many requests. Please wait and try again later.\n\nError: {\"error\":\"rate\"}");
    QCOMPARE(provider.errorMessage(), rateText);
    // The second generation failed before any text came, and the text of the first one is gone: a
    // new start clears the response.
    QCOMPARE(provider.response(), QString());

    provider.setFetchFailed(false); // the alert was dismissed
    QStringList seen;
    // Records the response at every change, so the order of clearing and filling can be checked,
    // not just the final text.
    connect(&provider, &ChatProvider::responseChanged, this, [&] { seen.append(provider.response()); });
    provider.setResponse(QStringLiteral("a stored answer on screen"));
    QCOMPARE(generate(provider), Outcome::Completed);
    // The stored answer, then the empty text from the start of the generation, then the new delta.
    // Without the clearing in between, "second" would be appended to the stored answer.
    QCOMPARE(seen, QStringList({"a stored answer on screen", "", "second"}));
    // The last failure's text stays until another failure replaces it.
    QCOMPARE(provider.errorMessage(), rateText);
    QVERIFY(!provider.fetchFailed());
}

void TestChatProvider::newGenerationCancelsTheRunningOne()
{
    m_server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("old"))));
    m_server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("new")).responsesCompleted()));

    ChatProvider provider(m_env->services);
    std::optional<Outcome> first;
    start(provider, QStringLiteral("p"), first);
    QTRY_COMPARE(provider.response(), QStringLiteral("old"));
    // Starts while the first generation is still stalled on its open connection. The first one has
    // to end as cancelled before the second sets its own state, and none of its text may stay in
    // front of "new".
    QCOMPARE(generate(provider), Outcome::Completed);
    QCOMPARE(first, Outcome::Cancelled);
    QCOMPARE(provider.response(), QStringLiteral("new"));
}

void TestChatProvider::destroyingTheProviderAbortsTheRequest()
{
    m_server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("text"))));
    QSignalSpy gone(m_server.get(), &FakeHttpServer::clientDisconnected);
    bool called = false;
    {
        ChatProvider provider(m_env->services);
        provider.streamResponse(QStringLiteral("p"));
        // Connected without a context object on purpose: a connection tied to the provider would
        // vanish with it and hide a late signal. The flag therefore shows that destroying the
        // provider ends the task without emitting finished(), and a listener is not called for an
        // object that is going away.
        QObject::connect(provider.streamTask(), &StreamTask::finished, [&called] { called = true; });
        QTRY_COMPARE(provider.response(), QStringLiteral("text"));
    }
    QVERIFY(gone.wait(5000));
    QVERIFY(!called);
}

void TestChatProvider::xaiModelReachesNoService()
{
    ChatProvider provider(m_env->services);
    provider.setModel(
        AIModel{QUuid::createUuid(), "Grok 3", "grok-3", ModelType::Grok3, AIModelProvider::XAI});
    QCOMPARE(generate(provider), Outcome::Failed);
    QCOMPARE(provider.errorMessage(),
             SomethingWentWrong + QStringLiteral("No address of the AI service is set."));
    QVERIFY(m_server->requests.isEmpty());
}

void TestChatProvider::secretsStayOutOfLogAndMessages()
{
    configureProxy(true); // the most talkative client: bodies printed too
    const QString clientId = ProxyConfiguration::clientIdentifier(&m_env->preferences());
    // The prompt selects the answer. "first" gets a 401 whose body repeats the key and the
    // identifier, so they come back through the error message. "second" gets a normal answer with
    // the identifier in its text, which passes through the logging of response bodies.
    m_server->setHandler([](const RecordedRequest &request) {
        if (request.body.contains("second"))
            return ScriptedResponse::eventStream(
                SseScript()
                    .responsesDelta(QStringLiteral("id ") + QString::fromUtf8(request.header(
                                                                AIServiceClient::ClientIdentifierHeader)))
                    .responsesCompleted());
        // A server that echoes what it was sent.
        return ScriptedResponse::json(
            401, "{\"key\":\"" + request.header(AIServiceClient::PartialKeyHeader) + "\",\"client\":\"" +
                     request.header(AIServiceClient::ClientIdentifierHeader) + "\"}");
    });

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider, QStringLiteral("first")), Outcome::Failed);
    // The marker shows that the echoed body was really shown, with the values replaced. Without
    // this check the two below would also pass if the body had been left out altogether.
    QVERIFY2(provider.errorMessage().contains(QStringLiteral("[redacted]")),
             qPrintable(provider.errorMessage()));
    QVERIFY(!provider.errorMessage().contains(Key));
    QVERIFY(!provider.errorMessage().contains(clientId));
    QCOMPARE(generate(provider, QStringLiteral("second")), Outcome::Completed);

    QCOMPARE(m_server->requests.size(), 2);
    // The headers themselves still carry the real values; the replacement concerns what is shown
    // and logged, not what is sent.
    QCOMPARE(m_server->requests.first().header(AIServiceClient::PartialKeyHeader), Key.toUtf8());
    QCOMPARE(m_server->requests.first().header(AIServiceClient::ClientIdentifierHeader), clientId.toUtf8());
    QVERIFY(m_env->log.anyStartsWith(QStringLiteral("Received 401 with body: ")));
    // Makes sure the loop below has lines to look at, since it would pass on an empty log.
    QVERIFY(m_env->log.lines.size() > 4);
    for (const QString &line : std::as_const(m_env->log.lines)) {
        QVERIFY2(!line.contains(Key), qPrintable(line));
        QVERIFY2(!line.contains(clientId), qPrintable(line));
    }
    configureProxy(false);
}

// Four encodings, each echoed once in the body of a 401 and once in the error event of a stream,
// make eight rows. The two ways are separate because the message is taken from the raw body in one
// case and from parsed JSON in the other.
void TestChatProvider::encodedEchoesStayOutOfLogAndMessages_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("asEvent"); // echoed in a stream's error event, not a 401 body
    for (const char *encoding : {"json", "percent", "base64", "html"}) {
        QTest::newRow(qPrintable(QStringLiteral("401 body, %1").arg(encoding))) << encoding << false;
        QTest::newRow(qPrintable(QStringLiteral("error event, %1").arg(encoding))) << encoding << true;
    }
}

void TestChatProvider::encodedEchoesStayOutOfLogAndMessages()
{
    QFETCH(QString, encoding);
    QFETCH(bool, asEvent);
    const QString clientId = ProxyConfiguration::clientIdentifier(&m_env->preferences());
    m_server->setHandler([encoding, asEvent](const RecordedRequest &request) {
        const auto encode = [&encoding](const QByteArray &text) {
            QByteArray out;
            if (encoding == QLatin1String("base64"))
                return text.toBase64();
            for (char c : text) {
                const QByteArray hex = QByteArray::number(uchar(c), 16);
                if (encoding == QLatin1String("json"))
                    out += "\\u" + hex.rightJustified(4, '0');
                else if (encoding == QLatin1String("percent"))
                    out += "%" + hex.toUpper();
                else
                    out += "&#x" + hex + ";";
            }
            return out;
        };
        // The words "key" and "client" stay readable. They mark the lines that contain the echo,
        // so the loop over the log can find them even if a value got through in encoded form.
        const QByteArray echo = "key " + encode(request.header(AIServiceClient::PartialKeyHeader)) +
                                " client " + encode(request.header(AIServiceClient::ClientIdentifierHeader));
        if (asEvent)
            return ScriptedResponse::eventStream(
                SseScript().data("{\"type\":\"error\",\"error\":{\"message\":\"" + echo + "\"}}"));
        return ScriptedResponse::json(401, "{\"error\":\"" + echo + "\"}");
    });

    ChatProvider provider(m_env->services);
    QCOMPARE(generate(provider), Outcome::Failed);
    // Exactly two: one marker for the key and one for the identifier. One would mean that a value
    // was missed, and more that a value was replaced in pieces.
    QVERIFY2(provider.errorMessage().count(QStringLiteral("[redacted]")) == 2,
             qPrintable(provider.errorMessage()));
    QVERIFY(m_env->log.lines.size() > 1);
    for (const QString &line : std::as_const(m_env->log.lines))
        QVERIFY2(line.count(QStringLiteral("[redacted]")) == 2 || !line.contains(QStringLiteral("key ")),
                 qPrintable(line));
}

void TestChatProvider::redirectsKeepTheKeyWithTheService_data()
{
    QTest::addColumn<bool>("sameOrigin");
    QTest::newRow("to another origin") << false;
    QTest::newRow("within the service") << true;
}

void TestChatProvider::redirectsKeepTheKeyWithTheService()
{
    QFETCH(bool, sameOrigin);
    // A second server on this machine. It listens on a port of its own, and that is enough to make
    // it another origin.
    FakeHttpServer elsewhere;
    QVERIFY(elsewhere.listen());
    elsewhere.setHandler([](const RecordedRequest &) {
        return ScriptedResponse::eventStream(
            SseScript().responsesDelta(QStringLiteral("elsewhere")).responsesCompleted());
    });
    const QUrl target = sameOrigin ? m_server->url(QStringLiteral("/moved/responses"))
                                   : elsewhere.url(QStringLiteral("/v1/responses"));
    // The moved path gets a complete answer, any other path a 307 to the target. That status asks
    // the client to repeat the same method and body at the new address, so a redirect that is
    // followed is a full POST.
    m_server->setHandler([&target](const RecordedRequest &request) {
        if (request.path() == "/moved/responses")
            return ScriptedResponse::eventStream(
                SseScript().responsesDelta(QStringLiteral("moved")).responsesCompleted());
        ScriptedResponse moved = ScriptedResponse::text(307, "moved");
        moved.headers.append({"Location", target.toEncoded()});
        return moved;
    });

    ChatProvider provider(m_env->services);
    const std::optional<Outcome> outcome = generate(provider);
    QVERIFY(outcome);
    // Looks at whatever reached the other server before the outcome is judged. If a redirect were
    // followed there, this loop would still fail when a header came along.
    for (const RecordedRequest &request : std::as_const(elsewhere.requests)) {
        QVERIFY(request.header(AIServiceClient::PartialKeyHeader).isEmpty());
        QVERIFY(request.header(AIServiceClient::ClientIdentifierHeader).isEmpty());
    }
    if (sameOrigin) {
        QCOMPARE(*outcome, Outcome::Completed);
        // The original request and the one to the moved path, and the second carries the key as
        // well, since it goes to the same origin.
        QCOMPARE(m_server->requests.size(), 2);
        QCOMPARE(m_server->requests.last().header(AIServiceClient::PartialKeyHeader), Key.toUtf8());
    } else {
        QCOMPARE(*outcome, Outcome::Failed);
        QVERIFY(elsewhere.requests.isEmpty());
        // Said in words, not "Error: " with nothing after it.
        QCOMPARE(provider.errorMessage(),
                 SomethingWentWrong +
                     QStringLiteral("The AI service sent the request on to http://127.0.0.1:%1, "
                                    "where Tomely does not send it (status 307).")
                         .arg(elsewhere.port()));
    }
}

// An address is taken if it is https, or plain http to this machine by IPv4, by name or by IPv6.
// The path of the endpoint is appended to a base path without doubling the slash, so /base/ gives
// /base/v1/responses, and a query is dropped. Anything else is refused, including an address
// without a host.
void TestChatProvider::serviceAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("endpoint"); // empty: refused

    QTest::newRow("https") << "https://proxy.example"
                           << "https://proxy.example/v1/responses";
    QTest::newRow("https with a base path") << "https://proxy.example/base/"
                                            << "https://proxy.example/base/v1/responses";
    QTest::newRow("query dropped") << "https://proxy.example/?k=v"
                                   << "https://proxy.example/v1/responses";
    QTest::newRow("plain http to this machine") << "http://127.0.0.1:8080"
                                                << "http://127.0.0.1:8080/v1/responses";
    QTest::newRow("plain http to localhost") << "http://localhost:1"
                                             << "http://localhost:1/v1/responses";
    QTest::newRow("plain http to IPv6 loopback") << "http://[::1]:1"
                                                 << "http://[::1]:1/v1/responses";
    QTest::newRow("plain http elsewhere refused") << "http://proxy.example"
                                                  << "";
    QTest::newRow("other scheme refused") << "ftp://proxy.example"
                                          << "";
    QTest::newRow("no address") << ""
                                << "";
    QTest::newRow("no host") << "https://"
                             << "";
}

void TestChatProvider::serviceAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, endpoint);
    // No request is made here: the client only puts the address together, so the host names in the
    // table need not exist.
    const AIServiceClient client(Key, QUrl(address));
    QString whyNot;
    const std::optional<QUrl> url = client.endpoint(QStringLiteral("/v1/responses"), &whyNot);
    QCOMPARE(url ? url->toString() : QString(), endpoint);
    // The explanation is there exactly when the address is refused. An accepted address must leave
    // it empty.
    QCOMPARE(whyNot.isEmpty(), !endpoint.isEmpty());
}

// Checks the order in which the address is chosen: the environment variable first, then the
// preference, then the built-in default. The key has no variable in this test, so just preference
// and default are compared.
void TestChatProvider::settings()
{
    const QByteArray fromEnv = qgetenv("TOMELY_PROXY_URL");
    // The variable init() set would hide both the default and the preference, so it is taken away
    // for the first part and put back from the saved value below.
    qunsetenv("TOMELY_PROXY_URL");
    QCOMPARE(AIServiceClient::defaultServiceAddress(*m_env->services.get<AIServiceSettings>()).scheme(),
             QStringLiteral("https"));
    QCOMPARE(AIServiceClient::defaultPartialKey(m_env->preferences()), Key);

    m_env->preferences().setValue(QStringLiteral("proxyURL"), QStringLiteral("https://other.example"));
    m_env->preferences().setValue(QStringLiteral("proxyPartialKey"), QStringLiteral("v1|00000000|2|abc"));
    QCOMPARE(AIServiceClient::defaultServiceAddress(*m_env->services.get<AIServiceSettings>()),
             QUrl(QStringLiteral("https://other.example")));
    QCOMPARE(AIServiceClient::defaultPartialKey(m_env->preferences()), QStringLiteral("v1|00000000|2|abc"));

    // The preference is still set at this point. The check that follows therefore shows that the
    // variable wins over it, not just that it is read.
    qputenv("TOMELY_PROXY_URL", fromEnv);
    QCOMPARE(AIServiceClient::defaultServiceAddress(*m_env->services.get<AIServiceSettings>()),
             QUrl(QString::fromUtf8(fromEnv)));
}

// The provider needs no window, so the tests run on a QCoreApplication. The include after it is
// required because a class with Q_OBJECT is declared in a .cpp file, and its generated code has to
// be compiled together with it.
QTEST_GUILESS_MAIN(TestChatProvider)
#include "tst_chatprovider.moc"
