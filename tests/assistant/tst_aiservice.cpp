// Generations through each AI service: the Tomely service (the proxy), the
// user's own OpenAI key and a local model server, with fake servers for all
// three and the keyring faked.
#include "app/aiservicesettings.h"
#include "app/proxyconfiguration.h"
#include "assistant/aiserviceclient.h"
#include "assistant/chatprovider.h"
#include "fakes/fakemodelserver.h"
#include "fakes/fakesecretstore.h"
#include "fakes/testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using Outcome = ChatProvider::Outcome;
using Service = AIServiceSettings::Service;

namespace {
// cleanup() searches the log for this exact text, and tests compare it after "Bearer " in the
// Authorization header, so one constant must serve both.
const QString OpenAIKey = QStringLiteral("sk-proj-Zq8XbT3kLmN0pQ7rStUvWxYz");
const QString LocalKey = QStringLiteral("local-secret-4f9a21c7e0");
// The start of the message that notSent() expects when a generation fails before a request goes
// out. It ends in "Error: ", so the specific reason follows it directly.
const QString SomethingWentWrong =
    QStringLiteral("Something went wrong while generating your content. Please try again.\n\nError: ");

// Sets the process-wide logging rules and proxy configuration. Passing false clears the filter
// rules with a null string and switches off the printing of bodies.
void configureProxy(bool talkative)
{
    // The configuration is static and outlives a single test, so what the previous test set is
    // dropped before a new one is put in place.
    ProxyConfiguration::resetForTesting();
    // Talkative: every level of every area, the bodies too.
    QLoggingCategory::setFilterRules(talkative ? QStringLiteral("tomely.*.debug=true") : QString());
    ProxyConfiguration c;
    c.printRequestBodies = talkative;
    c.printResponseBodies = talkative;
    ProxyConfiguration::configure(c);
}

// Parsing both sides lets bodies be compared regardless of key order and white space. Text that is
// not a JSON object gives an empty object.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

// Each test gets its own environment, keyring and three listening servers from init(). A test
// picks a service with choose(), runs a ChatProvider through generate() or start(), then checks
// both the provider's final state and what the servers recorded. Counting requests across all
// three servers shows that nothing went to a service that was not chosen.
class TestAIService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Owned here; the environment's services get only a plain pointer to it, so it has to exist
    // for as long as a provider may ask for a key.
    std::unique_ptr<FakeSecretStore> m_keyring;
    std::unique_ptr<FakeModelServer> m_proxy;
    std::unique_ptr<FakeModelServer> m_openAI;
    std::unique_ptr<FakeModelServer> m_local;

    // Runs one generation to its end while the event loop turns. After 20 seconds without an end
    // the result is empty, which equals no Outcome, so a caller's QCOMPARE fails instead of
    // hanging.
    std::optional<Outcome> generate(ChatProvider &provider, const QString &prompt = QStringLiteral("Tell me"))
    {
        std::optional<Outcome> outcome;
        start(provider, prompt, outcome);
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20'000);
        return outcome;
    }

    // Starts one generation; `outcome` is set when it ends.
    static void start(ChatProvider &provider, const QString &prompt, std::optional<Outcome> &outcome)
    {
        // The request comes first because the connection below needs the task that belongs to this
        // generation. An end signalled inside this call would be missed; the end has to arrive
        // later, through the event loop.
        provider.streamResponse(prompt);
        // The provider is the context object, so the connection goes away with it. `outcome` is
        // captured by reference and must stay alive until the task ends or the provider is
        // destroyed.
        QObject::connect(provider.streamTask(), &StreamTask::finished, &provider,
                         [&provider, &outcome] { outcome = ChatProvider::outcomeOf(provider.state()); });
    }

    // Lets a request the code under test may have sent reach its server.
    bool settle()
    {
        // Goes through the environment's own network manager, one server after another, and gives
        // up at the first that does not settle. Tests call this before asserting that no request
        // came.
        for (auto *server : {m_proxy.get(), m_openAI.get(), m_local.get()}) {
            if (!server->settle(&m_env->network()))
                return false;
        }
        return true;
    }

    // The sum over all three servers. A total of 1 together with one request at the expected
    // server proves that the other two got none. The cast makes the type match the plain int
    // literals in QCOMPARE.
    int requestCount() const
    {
        return int(m_proxy->requests.size() + m_openAI->requests.size() + m_local->requests.size());
    }

    // Sets the local server's model whichever service is chosen, so tests of the other services
    // can ignore it. An empty model stands for "none chosen", as in notSent(). The server address
    // is left as it was.
    void choose(Service service, const QString &model = QStringLiteral("llama3.2:3b"))
    {
        m_env->services.get<AIServiceSettings>()->setService(service);
        m_env->services.get<AIServiceSettings>()->setLocalServerModel(model);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so no request, key
    // or setting carries over between rows.
    void init()
    {
        configureProxy(true); // the most talkative client: bodies printed too
        m_env = std::make_unique<TestEnvironment>();
        m_keyring = std::make_unique<FakeSecretStore>();
        // The fake has to be in place before a test creates its ChatProvider from these services.
        m_env->services.provide<SecretStore>(m_keyring.get());
        // The loop takes the addresses of the unique_ptrs, not the servers, because it fills the
        // members themselves.
        for (auto *server : {&m_proxy, &m_openAI, &m_local}) {
            *server = std::make_unique<FakeModelServer>();
            QVERIFY((*server)->listen());
        }
        // Each answer comes in two pieces, so a correct response also shows that the pieces were
        // joined in order. The texts differ per server, so the response tells which one answered.
        m_proxy->answer = {QStringLiteral("From the "), QStringLiteral("Tomely service")};
        m_openAI->answer = {QStringLiteral("From "), QStringLiteral("OpenAI")};
        m_local->answer = {QStringLiteral("From the "), QStringLiteral("local server")};
        // The servers' addresses are read only now, after listen(). The proxy is given by its root
        // and the other two by their API base, yet both the proxy and OpenAI are expected to see
        // the path /v1/responses.
        qputenv("TOMELY_PROXY_URL", m_proxy->url().toString().toUtf8());
        qputenv("TOMELY_OPENAI_URL", m_openAI->apiBase().toString().toUtf8());
        m_env->services.get<AIServiceSettings>()->setLocalServerAddress(m_local->apiBase().toString());
    }

    // Qt Test runs this after a failed test too. Everything is torn down before the checks,
    // because a failing QVERIFY2 returns at once and would skip whatever came after it.
    void cleanup()
    {
        // Both variables outlive the test, so they are turned away from the servers that are about
        // to be destroyed.
        qputenv("TOMELY_PROXY_URL", "http://127.0.0.1:9/unused");
        qputenv("TOMELY_OPENAI_URL", "http://127.0.0.1:9/unused");
        // A copy, because the log belongs to m_env, which is gone by the time the lines are
        // checked.
        const QStringList log = m_env->log.lines;
        m_proxy.reset();
        m_openAI.reset();
        m_local.reset();
        m_keyring.reset();
        m_env.reset();
        // The keys never reach the log, whatever the test did.
        for (const QString &line : log) {
            QVERIFY2(!line.contains(OpenAIKey), qPrintable(line));
            QVERIFY2(!line.contains(LocalKey), qPrintable(line));
        }
    }

    // Qt Test calls the data functions before init(), so rows cannot hold pointers to the servers.
    // They carry a name instead, which the test turns into a server.
    void requestOfEachService_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<bool>("localKeyStored");
        QTest::addColumn<bool>("keyringFails");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("path");
        // The whole expected header value; an empty one means that no key may be sent.
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("answer");

        // Qt's JSON writer takes an array or object, not a bare string. The instruction is wrapped
        // in an array, written as ["text"], and then loses its first and last character, leaving
        // "text" with its quotes and escapes.
        const QByteArray system = QJsonDocument(QJsonArray{ChatProvider::systemInstruction()})
                                      .toJson(QJsonDocument::Compact)
                                      .mid(1)
                                      .chopped(1);
        // The Tomely service and OpenAI share this body, so their rows differ only in server, key
        // and answer.
        const QByteArray responses =
            "{\"model\":\"gpt-5.4-mini\",\"input\":\"Tell me\",\"instructions\":" + system +
            ",\"max_output_tokens\":10000,\"tools\":[{\"type\":\"web_search\",\"search_context_size\":"
            "\"medium\"}],\"stream\":true}";
        // The chat style carries the instruction as the first message and the prompt as the
        // second. It names the token limit differently and asks for no web search tool.
        const QByteArray chat =
            "{\"model\":\"llama3.2:3b\",\"messages\":[{\"role\":\"system\",\"content\":" + system +
            "},{\"role\":\"user\",\"content\":\"Tell me\"}],\"max_completion_tokens\":10000,"
            "\"stream\":true}";

        QTest::newRow("Tomely service")
            << int(Service::TomelyService) << false << false << "proxy" << QByteArray("/v1/responses")
            << QByteArray() << responses << "From the Tomely service";
        QTest::newRow("OpenAI with the user's key")
            << int(Service::OpenAI) << false << false << "openAI" << QByteArray("/v1/responses")
            << "Bearer " + OpenAIKey.toUtf8() << responses << "From OpenAI";
        QTest::newRow("local server without a key")
            << int(Service::LocalServer) << false << false << "local" << QByteArray("/v1/chat/completions")
            << QByteArray() << chat << "From the local server";
        QTest::newRow("local server with a key")
            << int(Service::LocalServer) << true << false << "local" << QByteArray("/v1/chat/completions")
            << "Bearer " + LocalKey.toUtf8() << chat << "From the local server";
        // The key is stored but cannot be read. For the local server a key is optional, so the
        // request still goes out, without the header. With OpenAI the same keyring failure ends
        // the generation, as notSent() checks.
        QTest::newRow("local server, keyring unavailable: asked without a key")
            << int(Service::LocalServer) << true << true << "local" << QByteArray("/v1/chat/completions")
            << QByteArray() << chat << "From the local server";
    }

    void requestOfEachService()
    {
        QFETCH(int, service);
        QFETCH(bool, localKeyStored);
        QFETCH(bool, keyringFails);
        QFETCH(QString, server);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, body);
        QFETCH(QString, answer);

        // Both keys are in the keyring; only the chosen service's key is sent.
        m_keyring->secrets.insert(QStringLiteral("openAIKey"), OpenAIKey);
        if (localKeyStored)
            m_keyring->secrets.insert(QStringLiteral("localServerKey"), LocalKey);
        // Set before the provider starts, since the key is looked up during the generation.
        m_keyring->failing = keyringFails;
        choose(Service(service));

        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Completed);
        QCOMPARE(provider.response(), answer);
        QVERIFY(!provider.fetchFailed());

        // Any name other than "proxy" and "openAI" selects the local server.
        FakeModelServer *target = server == "proxy"    ? m_proxy.get()
                                  : server == "openAI" ? m_openAI.get()
                                                       : m_local.get();
        // Checked before first() is called below, which needs a list that is not empty.
        QCOMPARE(requestCount(), 1);
        QCOMPARE(target->requests.size(), 1);
        const RecordedRequest &request = target->requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, path);
        QCOMPARE(request.header("authorization"), authorization);
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("accept"), QByteArray("text/event-stream"));
        // The proxy's key and the installation's identifier go to the proxy only.
        const bool viaProxy = server == "proxy";
        QCOMPARE(request.headers.contains("x-tomely-partial-key"), viaProxy);
        QCOMPARE(request.headers.contains("x-tomely-client-identifier"), viaProxy);
        // Compared as parsed objects, so an extra or missing field fails the test but a different
        // field order does not.
        QCOMPARE(json(request.body), json(body));
    }

    // The answer language's sentence follows the prompt in either request
    // style; the system message stays as it is.
    void answerLanguageInEachService_data()
    {
        // Three cases for each of the three services give nine rows.
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("appLanguage");
        QTest::addColumn<QString>("prompt"); // as sent

        const QString german = QStringLiteral("Tell me\n\nAnswer in German.");
        for (const Service service : {Service::TomelyService, Service::OpenAI, Service::LocalServer}) {
            // Kept in a variable so that the bytes behind constData() stay valid while the rows
            // are named.
            const QByteArray name = AIServiceSettings::rawValue(service).toUtf8();
            // A chosen language is enough on its own, with no app language set.
            QTest::addRow("%s, German chosen", name.constData()) << int(service) << "de"
                                                                 << "" << german;
            // With nothing chosen, the app's language decides.
            QTest::addRow("%s, German app", name.constData()) << int(service) << ""
                                                              << "de" << german;
            // The choice wins over the app's language, and English adds no sentence: the prompt is
            // sent as "Tell me", not with "Answer in German."
            QTest::addRow("%s, English chosen, German app", name.constData()) << int(service) << "en"
                                                                              << "de"
                                                                              << "Tell me";
        }
    }

    void answerLanguageInEachService()
    {
        QFETCH(int, service);
        QFETCH(QString, chosen);
        QFETCH(QString, appLanguage);
        QFETCH(QString, prompt);
        // Needed only by the OpenAI rows, which would fail without a stored key; the other rows
        // leave it unused.
        m_keyring->secrets.insert(QStringLiteral("openAIKey"), OpenAIKey);
        choose(Service(service));
        AIServiceSettings *settings = m_env->services.get<AIServiceSettings>();
        settings->setAnswerLanguage(chosen);
        settings->setAppLanguage(appLanguage);

        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Completed);
        QCOMPARE(requestCount(), 1);
        FakeModelServer *target = Service(service) == Service::TomelyService ? m_proxy.get()
                                  : Service(service) == Service::OpenAI      ? m_openAI.get()
                                                                             : m_local.get();
        QCOMPARE(target->requests.size(), 1);
        const QJsonObject body = json(target->requests.first().body);
        // Only the place of the two texts differs: messages 0 and 1 in the chat style,
        // "instructions" and "input" in the other.
        if (Service(service) == Service::LocalServer) {
            const QJsonArray messages = body["messages"].toArray();
            QCOMPARE(messages.size(), 2);
            QCOMPARE(messages[0]["content"].toString(), ChatProvider::systemInstruction());
            QCOMPARE(messages[1]["content"].toString(), prompt);
        } else {
            QCOMPARE(body["instructions"].toString(), ChatProvider::systemInstruction());
            QCOMPARE(body["input"].toString(), prompt);
        }
    }

    void wrongKey_data()
    {
        QTest::addColumn<int>("service");
        // The name under which the key is stored in the keyring, which differs per service.
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("refused");
        // The key was refused, in so many words: there is no login.
        QTest::newRow("OpenAI") << int(Service::OpenAI) << "openAIKey" << OpenAIKey
                                << "OpenAI refused your key. Check the key in Settings under AI Service, or "
                                   "choose another AI service.\n\nError: ";
        QTest::newRow("local server") << int(Service::LocalServer) << "localServerKey" << LocalKey
                                      << "The local model server refused the key. Check the key in Settings "
                                         "under AI Service.\n\nError: ";
    }

    void wrongKey()
    {
        QFETCH(int, service);
        QFETCH(QString, keyName);
        QFETCH(QString, key);
        QFETCH(QString, refused);
        // Both servers want a key other than the stored one, so whichever is chosen refuses the
        // request.
        m_openAI->requiredKey = QStringLiteral("sk-the-right-one");
        m_local->requiredKey = QStringLiteral("the-right-one");
        m_keyring->secrets.insert(keyName, key);
        choose(Service(service));

        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Failed);
        QVERIFY(provider.fetchFailed());
        // The server quoted the wrong key; the message shows it redacted.
        QVERIFY2(provider.errorMessage().startsWith(refused + "{\"error\":"),
                 qPrintable(provider.errorMessage()));
        // The message sends the user to the settings, so the provider has to offer the way there.
        QVERIFY(provider.offersServiceSettings());
        QVERIFY(provider.errorMessage().contains(QStringLiteral("Incorrect API key provided: [redacted].")));
        QVERIFY(!provider.errorMessage().contains(key));
        // The refused body, which quoted the key, does reach the log. That gives the key check in
        // cleanup() a real case to test.
        QVERIFY(m_env->log.anyStartsWith(QStringLiteral("Received 401 with body: {\"error\":")));
        QCOMPARE(requestCount(), 1);
        const FakeModelServer *server = service == int(Service::OpenAI) ? m_openAI.get() : m_local.get();
        // The request carried the key in full; redaction applies to what is shown and logged, not
        // to what is sent.
        QCOMPARE(server->requests.first().header("authorization"), "Bearer " + key.toUtf8());
        // cleanup() checks that no log line holds the key.
    }

    // No network or no such host on the way to the Tomely service: said in
    // plain words, with the way to another service.
    void unreachableTomelyService()
    {
        // The inner block starts a server just to learn a port that was free. The server is
        // destroyed at the end of the block, so nothing listens there when the provider connects.
        quint16 closedPort = 0;
        {
            FakeHttpServer gone;
            QVERIFY(gone.listen());
            closedPort = gone.port();
        }
        qputenv("TOMELY_PROXY_URL", QStringLiteral("http://127.0.0.1:%1").arg(closedPort).toUtf8());
        choose(Service::TomelyService);
        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Failed);
        const QString couldNotReach =
            QStringLiteral("Tomely couldn't reach the AI service. Check your internet connection, or choose "
                           "another AI service in Settings.\n\nError: ");
        QVERIFY2(provider.errorMessage().startsWith(couldNotReach), qPrintable(provider.errorMessage()));
        // Longer than the fixed part, so a reason follows. Its wording comes from the system and
        // is not compared.
        QVERIFY(provider.errorMessage().size() > couldNotReach.size());
        QVERIFY(provider.offersServiceSettings());
    }

    // Unlike the Tomely service's message, this one speaks of the server running and of its
    // address, and it names the address that was tried.
    void unreachableLocalServer()
    {
        quint16 closedPort = 0;
        {
            FakeHttpServer gone;
            QVERIFY(gone.listen());
            closedPort = gone.port();
        }
        const QString address = QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort);
        m_env->services.get<AIServiceSettings>()->setLocalServerAddress(address);
        choose(Service::LocalServer);

        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Failed);
        QVERIFY(provider.fetchFailed());
        const QString description =
            QStringLiteral("The local model server at %1 could not be reached: ").arg(address);
        const QString couldNotReach = QStringLiteral("Tomely couldn't reach the chosen AI service. Check "
                                                     "that it is running and its address in Settings "
                                                     "under AI Service, or choose another one.\n\nError: ");
        QVERIFY2(provider.errorMessage().startsWith(couldNotReach + description),
                 qPrintable(provider.errorMessage()));
        // Followed by the system's reason, and the way to the settings.
        QVERIFY(provider.errorMessage().size() > couldNotReach.size() + description.size());
        QVERIFY(provider.offersServiceSettings());
        // The log gets the bare description, without the advice written for the user.
        QVERIFY(m_env->log.anyStartsWith(QStringLiteral("Streaming error: ") + description));
    }

    // One provider runs three generations in a row, with the service switched during the first and
    // the third. Each must finish with the service that was chosen when it started.
    void choiceIsTakenAtTheStartOfEachGeneration()
    {
        m_keyring->secrets.insert(QStringLiteral("openAIKey"), OpenAIKey);
        // Holds back the first answer so that the switch below falls in the middle of the
        // generation.
        m_proxy->delayBeforeMs = 300;
        choose(Service::TomelyService);
        ChatProvider provider(m_env->services);
        std::optional<Outcome> first;
        start(provider, QStringLiteral("first"), first);
        // Waits until the request is really at the proxy; switching earlier would not test a
        // running generation.
        QTRY_COMPARE(m_proxy->requests.size(), 1);
        // Switching in the middle of a generation leaves it alone...
        choose(Service::LocalServer);
        QTRY_VERIFY(first.has_value());
        QCOMPARE(*first, Outcome::Completed);
        QCOMPARE(provider.response(), QStringLiteral("From the Tomely service"));
        QCOMPARE(requestCount(), 1);

        // ...and applies to the next one.
        QCOMPARE(generate(provider, QStringLiteral("second")), Outcome::Completed);
        QCOMPARE(provider.response(), QStringLiteral("From the local server"));
        QCOMPARE(m_local->requests.size(), 1);
        QCOMPARE(m_local->requests.first().path(), QByteArray("/v1/chat/completions"));

        // The choice holds while the key is read from the keyring.
        choose(Service::OpenAI);
        std::optional<Outcome> third;
        // start() returns before the event loop has run again, so the next line switches while the
        // third generation is still waiting for its key.
        start(provider, QStringLiteral("third"), third);
        choose(Service::TomelyService);
        QTRY_VERIFY(third.has_value());
        QCOMPARE(*third, Outcome::Completed);
        QCOMPARE(provider.response(), QStringLiteral("From OpenAI"));
        QCOMPARE(m_openAI->requests.size(), 1);
        // Still the one request from the first generation: the switch back to the Tomely service
        // did not divert the third.
        QCOMPARE(m_proxy->requests.size(), 1);
    }

    // Each row breaks one condition for sending and keeps the other inputs from being the cause.
    // The expected reason may be just a part of the message.
    void notSent_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<bool>("keysStored");
        QTest::addColumn<bool>("keyringFails");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("plainHttpElsewhere");
        QTest::addColumn<QString>("reason");

        QTest::newRow("OpenAI without a key")
            << int(Service::OpenAI) << false << false << "" << false
            << "No OpenAI key is stored. Enter your key in Settings under AI Service.";
        // The keys are stored here, so the failure comes from the keyring and not from a missing
        // key.
        QTest::newRow("keyring unavailable") << int(Service::OpenAI) << true << true << "" << false
                                             << "The system keyring couldn’t be used: no secret service";
        QTest::newRow("local server without a model")
            << int(Service::LocalServer) << true << false << "" << false
            << "No model of the local model server is chosen. Choose one in Settings under AI Service.";
        // A model is chosen and a key is stored, so only the address can stop this request.
        QTest::newRow("key over plain http to another machine")
            << int(Service::LocalServer) << true << false << "llama3.2:3b" << true << "uses plain http";
    }

    void notSent()
    {
        QFETCH(int, service);
        QFETCH(bool, keysStored);
        QFETCH(bool, keyringFails);
        QFETCH(QString, model);
        QFETCH(bool, plainHttpElsewhere);
        QFETCH(QString, reason);
        if (keysStored) {
            m_keyring->secrets.insert(QStringLiteral("openAIKey"), OpenAIKey);
            m_keyring->secrets.insert(QStringLiteral("localServerKey"), LocalKey);
        }
        m_keyring->failing = keyringFails;
        // 0.0.0.0 is not a loopback address, yet a connection to it reaches
        // this machine: a key sent there would show up at the fake server.
        if (plainHttpElsewhere)
            m_env->services.get<AIServiceSettings>()->setLocalServerAddress(
                QStringLiteral("http://0.0.0.0:%1/v1").arg(m_local->port()));
        // The row's model replaces the default of choose(); an empty one leaves the local server
        // without a model.
        choose(Service(service), model);

        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Failed);
        QVERIFY(provider.fetchFailed());
        QVERIFY2(provider.errorMessage().startsWith(SomethingWentWrong), qPrintable(provider.errorMessage()));
        QVERIFY2(provider.errorMessage().contains(reason), qPrintable(provider.errorMessage()));
        // Without this wait, a count of 0 could just mean that a request had not arrived yet.
        QVERIFY(settle());
        QCOMPARE(requestCount(), 0);
    }

    // Cancels in the gap between the start of a generation and the arrival of its key, when no
    // request exists yet.
    void cancelWhileTheKeyIsRead()
    {
        m_keyring->secrets.insert(QStringLiteral("openAIKey"), OpenAIKey);
        choose(Service::OpenAI);
        ChatProvider provider(m_env->services);
        // Watching starts before streamResponse(), so the change to streaming is counted as well.
        QSignalSpy finished(&provider, &ChatProvider::stateChanged);
        provider.streamResponse(QStringLiteral("p"));
        QVERIFY(provider.isStreaming());
        provider.cancel();
        // No event loop runs between cancel() and these checks, so the cancellation has to take
        // effect within the call itself.
        QCOMPARE(finished.size(), 2); // streaming, then its end
        QCOMPARE(provider.state(), ChatProvider::State::Cancelled);
        QVERIFY(!provider.isStreaming());
        QVERIFY(!provider.fetchFailed());
        QVERIFY(m_env->log.contains(QStringLiteral("Request was cancelled by the user")));
        // The key arrives after the cancellation and must start nothing.
        QTRY_COMPARE(m_keyring->answered, 1);
        // Gives a request started by the late key time to show up before the count is checked.
        QVERIFY(settle());
        QCOMPARE(requestCount(), 0);
        QCOMPARE(finished.size(), 2); // streaming, then its end
    }

    void keyIsNotRedirected()
    {
        // An API that sends the request elsewhere: the key is not forwarded.
        FakeHttpServer redirecting;
        QVERIFY(redirecting.listen());
        // Status 307 asks the client to repeat the same method and body at the new address, so
        // following it would send the whole POST again.
        ScriptedResponse moved = ScriptedResponse::json(307, "{}");
        // The target is the local fake server, so a request that did follow the redirect would be
        // seen by requestCount().
        moved.headers.append({"Location", m_local->url(QStringLiteral("/v1/responses")).toString().toUtf8()});
        redirecting.enqueue(moved);
        // Replaces the address set by init(), so m_openAI plays no part here. cleanup() sets the
        // variable again afterwards.
        qputenv("TOMELY_OPENAI_URL", redirecting.url(QStringLiteral("/v1")).toString().toUtf8());
        m_keyring->secrets.insert(QStringLiteral("openAIKey"), OpenAIKey);
        choose(Service::OpenAI);

        ChatProvider provider(m_env->services);
        QCOMPARE(generate(provider), Outcome::Failed);
        // The redirecting server is not part of requestCount(), so its single request is checked
        // separately.
        QCOMPARE(redirecting.requests.size(), 1);
        // Said in words: where the request was sent on to.
        QCOMPARE(provider.errorMessage(),
                 QStringLiteral("Something went wrong while generating your content. Please try again.\n\n"
                                "Error: The AI service sent the request on to %1, where Tomely does not send "
                                "it (status 307).")
                     .arg(m_local->url(QString()).toString(QUrl::RemovePath)));
        QVERIFY(settle());
        QCOMPARE(requestCount(), 0);
    }
};

// Runs the tests with an event loop but without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in this source file, and it must come after the class.
QTEST_GUILESS_MAIN(TestAIService)
#include "tst_aiservice.moc"
