// The "AI Service" settings: the choice, keys in the keyring only, the local
// server's models and the connection test against fake servers.
#include "app/aiservicesettings.h"
#include "app/preferences.h"
#include "fakes/fakemodelserver.h"
#include "fakes/fakesecretstore.h"
#include "fakes/testenvironment.h"
#include "settings/aiservicevm.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Tests look for parts of this key as well as the whole: the last four characters may be shown in
// the mask, the first eight may not, and the last twelve must not turn up in the preferences file.
const QString Key = QStringLiteral("sk-proj-Hq2Lm9Xv7TzR4bNc1Kd8");
// The names of the keyring entries. Tests read and fill FakeSecretStore::secrets directly, so
// these must match the names the view model uses.
const QString OpenAIKeyName = QStringLiteral("openAIKey");
const QString LocalKeyName = QStringLiteral("localServerKey");
} // namespace

// Each test gets its own environment, keyring and server from init(). View models are locals of
// the tests, so they are gone before cleanup() takes away the services they were built on.
class TestAIServiceVM : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeSecretStore> m_keyring;
    std::unique_ptr<FakeModelServer> m_server;

    // Reads the settings as they are on disk, not in memory, hence the sync() first. A file that
    // cannot be opened gives empty bytes, which would satisfy a "does not contain" check, so
    // callers should also look for something that must be there.
    QByteArray preferencesFile() const
    {
        m_env->preferences().sync();
        QFile file(m_env->preferences().filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_keyring = std::make_unique<FakeSecretStore>();
        m_env->services.provide<SecretStore>(m_keyring.get());
        m_server = std::make_unique<FakeModelServer>();
        QVERIFY(m_server->listen());
        // One fake server plays both OpenAI and the local server. Both addresses are set before a
        // test creates its view model, so neither choice reaches a real service.
        qputenv("TOMELY_OPENAI_URL", m_server->apiBase().toString().toUtf8());
        m_env->services.get<AIServiceSettings>()->setLocalServerAddress(m_server->apiBase().toString());
    }

    void cleanup()
    {
        // The server is about to go, so the variable is turned to a loopback address: a request
        // made after this still stays on this machine.
        qputenv("TOMELY_OPENAI_URL", "http://127.0.0.1:9/unused");
        m_server.reset();
        m_keyring.reset();
        m_env.reset();
    }

    void tomelyServiceShowsTheAddressInUse()
    {
        // The environment wins over the setting, which wins over the default.
        const QByteArray before = qgetenv("TOMELY_PROXY_URL");
        // A value set by the developer's shell would hide the default and the setting, so it is
        // removed here and put back at the end.
        qunsetenv("TOMELY_PROXY_URL");
        AIServiceVM vm(m_env->services);
        QVERIFY2(vm.privacyNote().endsWith(QStringLiteral("Service address: https://proxy.tomely.app")),
                 qPrintable(vm.privacyNote()));
        // The same view model is used throughout, so the note has to follow each change of the
        // setting and the environment without being reopened.
        m_env->preferences().setValue(QStringLiteral("proxyURL"), QStringLiteral("https://ai.example.org"));
        QVERIFY(vm.privacyNote().endsWith(QStringLiteral("Service address: https://ai.example.org")));
        qputenv("TOMELY_PROXY_URL", "http://user:pw@127.0.0.1:8080");
        QVERIFY2(vm.privacyNote().endsWith(QStringLiteral("Service address: http://127.0.0.1:8080")),
                 qPrintable(vm.privacyNote()));
        vm.setService(AIServiceVM::OpenAI);
        QVERIFY(!vm.privacyNote().contains(QStringLiteral("Service address")));
        // A null value means the variable was not set at all, so it is unset again rather than
        // left behind empty.
        if (before.isNull())
            qunsetenv("TOMELY_PROXY_URL");
        else
            qputenv("TOMELY_PROXY_URL", before);
    }

    // A message goes as soon as the field it speaks of is valid.
    void messagesGoWhenTheirFieldIsValid()
    {
        AIServiceVM vm(m_env->services);
        vm.setService(AIServiceVM::OpenAI);
        // The line break inside the entry makes saveKey() refuse it, which produces the message
        // that the next entry has to clear.
        vm.setKeyEntry(QStringLiteral("sk-bad\nX-Other: 1"));
        vm.saveKey();
        QVERIFY(!vm.errorMessage().isEmpty());
        // Typing a usable key is enough to clear the message; nothing is saved in between.
        vm.setKeyEntry(Key);
        QCOMPARE(vm.errorMessage(), QString());

        vm.setKeyEntry(QString());
        // With neither a typed nor a stored key the answer comes at once, so the message is
        // checked without waiting.
        vm.testConnection();
        QCOMPARE(vm.testMessage(), QStringLiteral("Enter your OpenAI key first."));
        vm.setKeyEntry(Key);
        QCOMPARE(vm.testMessage(), QString());
        // Along with the message, the status goes back from its failure to Untested, since the
        // result no longer describes what is in the form.
        QCOMPARE(vm.testStatus(), AIServiceVM::Untested);
    }

    void keyGoesOnlyToTheKeyring()
    {
        AIServiceVM vm(m_env->services);
        QCOMPARE(vm.service(), AIServiceVM::TomelyService);
        vm.setService(AIServiceVM::OpenAI);
        QCOMPARE(m_env->services.get<AIServiceSettings>()->service(), AIServiceSettings::Service::OpenAI);
        QVERIFY(vm.keyRequired());

        // A pasted key with a line break would break the request's headers.
        vm.setKeyEntry(Key + QStringLiteral("\nX-Other: 1"));
        // The refusal happens within the call, so both the message and the untouched keyring can
        // be checked straight away.
        vm.saveKey();
        QVERIFY(!vm.errorMessage().isEmpty());
        QVERIFY(m_keyring->secrets.isEmpty());

        // Created before saveKey(), so the signal cannot be missed. Saving finishes later, through
        // the event loop.
        QSignalSpy saved(&vm, &AIServiceVM::keySaved);
        // White space around the key, including a line break at its end, is trimmed off. Only a
        // break inside the key, as above, leads to a refusal.
        vm.setKeyEntry(QStringLiteral("  ") + Key + QStringLiteral("\n"));
        vm.saveKey();
        QVERIFY(saved.wait());
        QCOMPARE(m_keyring->writes, 1); // the refused key never went to the keyring
        QCOMPARE(m_keyring->secrets.value(OpenAIKeyName), Key);
        QVERIFY(vm.errorMessage().isEmpty());
        QVERIFY(vm.keyEntry().isEmpty());
        QVERIFY(vm.hasStoredKey());
        // The mask is eight bullets, a fixed number that does not tell the key's length, followed
        // by the key's last four characters.
        QCOMPARE(vm.storedKeyMask(), QString(8, QChar(0x2022)) + QStringLiteral("1Kd8"));
        QVERIFY(!vm.storedKeyMask().contains(Key.left(8)));
        // Shows that the file was really read and holds the choice of service, which gives the two
        // negative checks below their meaning.
        QVERIFY(preferencesFile().contains("aiService=openAI"));
        QVERIFY(!preferencesFile().contains(Key.toUtf8()));
        // The tail of the key is looked for on its own, so that a shortened copy would be noticed
        // too.
        QVERIFY(!preferencesFile().contains(Key.right(12).toUtf8()));

        // The other service has a key of its own; a typed key stays with its service.
        vm.setKeyEntry(QStringLiteral("typed-for-openai"));
        // Switching empties the entry, so a key typed for OpenAI cannot be saved for the local
        // server. Nothing is stored under that service's name, and it does not require a key.
        vm.setService(AIServiceVM::LocalServer);
        QVERIFY(vm.keyEntry().isEmpty());
        QVERIFY(!vm.hasStoredKey());
        QVERIFY(!vm.keyRequired());
        vm.setService(AIServiceVM::OpenAI);

        // Reopened: the key is known to be there, but never read into the form.
        AIServiceVM again(m_env->services);
        // The chosen service is known right after construction, whereas the stored key is only
        // known some time after load(), hence the QTRY below.
        QCOMPARE(again.service(), AIServiceVM::OpenAI);
        again.load();
        QTRY_VERIFY(again.hasStoredKey());
        QCOMPARE(again.storedKeyMask(), vm.storedKeyMask());
        QVERIFY(again.keyEntry().isEmpty());

        QSignalSpy removed(&again, &AIServiceVM::keyRemoved);
        again.removeKey();
        QVERIFY(removed.wait());
        QVERIFY(!m_keyring->secrets.contains(OpenAIKeyName));
        QVERIFY(!again.hasStoredKey());
        QVERIFY(again.storedKeyMask().isEmpty());

        // Runs last, so it covers the log of refusing, saving, reopening and removing the key.
        for (const QString &line : std::as_const(m_env->log.lines))
            QVERIFY2(!line.contains(Key), qPrintable(line));
    }

    // The typed key is cleared only after a successful save. When the keyring fails it stays in
    // the form, so the user can try again without finding the key once more, and busy() must end
    // as well.
    void keyringFailureKeepsTheTypedKey()
    {
        m_keyring->failing = true;
        AIServiceVM vm(m_env->services);
        vm.setService(AIServiceVM::OpenAI);
        vm.setKeyEntry(Key);
        vm.saveKey();
        QTRY_VERIFY(!vm.errorMessage().isEmpty());
        QVERIFY(vm.errorMessage().contains(QStringLiteral("keyring")));
        QVERIFY(!vm.hasStoredKey());
        QCOMPARE(vm.keyEntry(), Key);
        QVERIFY(!vm.busy());
    }

    // Each row describes the stored settings, what the fake server demands and offers, and the
    // outcome. The message column may be just a part of the text, as connectionTest() looks for it
    // with contains().
    void connectionTest_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("address"); // "server", "closed" or a path below the server
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("typedKey");
        // The key the fake server insists on. It differs from the key sent in the rows that expect
        // KeyRejected.
        QTest::addColumn<QString>("requiredKey");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("selectedModel");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The header value the server must have received. "-" stands for no request at all, and
        // QByteArray() for a request without authorization.
        QTest::addColumn<QByteArray>("authorization"); // "-": no request

        const QStringList two{QStringLiteral("llama3.2:3b"), QStringLiteral("qwen2.5:7b")};
        const int openAI = AIServiceVM::OpenAI;
        const int local = AIServiceVM::LocalServer;
        const QByteArray bearer = "Bearer " + Key.toUtf8();

        QTest::newRow("OpenAI: works")
            << openAI << "server" << Key << "" << Key << two << "" << int(AIServiceVM::Works)
            << "The connection works: OpenAI accepted the key." << bearer;
        // The server accepts only the typed key, so the test would end in KeyRejected if the
        // stored one were sent.
        QTest::newRow("OpenAI: a typed key is tried before it is saved")
            << openAI << "server"
            << "sk-old-stored-key" << Key << Key << two << "" << int(AIServiceVM::Works)
            << "The connection works: OpenAI accepted the key." << bearer;
        QTest::newRow("OpenAI: key rejected") << openAI << "server" << Key << ""
                                              << "sk-another" << two << "" << int(AIServiceVM::KeyRejected)
                                              << "OpenAI rejected the key." << bearer;
        QTest::newRow("OpenAI: no key") << openAI << "server"
                                        << ""
                                        << ""
                                        << "" << two << "" << int(AIServiceVM::Failed)
                                        << "Enter your OpenAI key first." << QByteArray("-");
        QTest::newRow("local: works with the chosen model")
            << local << "server"
            << ""
            << ""
            << "" << two << "qwen2.5:7b" << int(AIServiceVM::Works)
            << "The connection works: the server offers “qwen2.5:7b”." << QByteArray();
        // No model has been chosen, so the first of the two offered, "llama3.2:3b", is taken and
        // named in the message.
        QTest::newRow("local: the first model is picked")
            << local << "server"
            << ""
            << ""
            << "" << two << "" << int(AIServiceVM::Works)
            << "The connection works: the server offers “llama3.2:3b”." << QByteArray();
        QTest::newRow("local: with its key")
            << local << "server" << Key << "" << Key << two << "" << int(AIServiceVM::Works)
            << "The connection works: the server offers “llama3.2:3b”." << bearer;
        // A chosen model that the server lacks is reported, not silently replaced by the first one
        // offered.
        QTest::newRow("local: model missing")
            << local << "server"
            << ""
            << ""
            << "" << two << "mistral:7b" << int(AIServiceVM::ModelMissing)
            << "The server doesn’t offer the model “mistral:7b”. Choose another one." << QByteArray();
        QTest::newRow("local: no models at all")
            << local << "server"
            << ""
            << ""
            << "" << QStringList() << "" << int(AIServiceVM::ModelMissing)
            << "The server offers no models. Load a model into it first." << QByteArray();
        // The server wants a key but none is stored or typed. The request still goes out, without
        // authorization, and the refusal is worded as a demand for a key.
        QTest::newRow("local: asks for a key")
            << local << "server"
            << ""
            << "" << Key << two << "" << int(AIServiceVM::KeyRejected) << "asks for a key." << QByteArray();
        // Only the start of the message is given, because the address in it is known at run time;
        // connectionTest() checks for that address separately.
        QTest::newRow("local: unreachable") << local << "closed"
                                            << ""
                                            << ""
                                            << "" << two << "" << int(AIServiceVM::Unreachable)
                                            << "No server could be reached at " << QByteArray("-");
        // The server is reached here but has nothing at "/api/models", so the status is Failed and
        // not Unreachable.
        QTest::newRow("local: not an OpenAI-compatible address")
            << local << "/api"
            << ""
            << ""
            << "" << two << "" << int(AIServiceVM::Failed) << "answered with status 404." << QByteArray();
    }

    void connectionTest()
    {
        QFETCH(int, service);
        QFETCH(QString, address);
        QFETCH(QString, storedKey);
        QFETCH(QString, typedKey);
        QFETCH(QString, requiredKey);
        QFETCH(QStringList, models);
        QFETCH(QString, selectedModel);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QByteArray, authorization);

        m_server->requiredKey = requiredKey;
        m_server->models = models;
        // Goes into the fake keyring directly, under the name of the service being tested, before
        // the view model exists to look for it.
        if (!storedKey.isEmpty())
            m_keyring->secrets.insert(service == AIServiceVM::OpenAI ? OpenAIKeyName : LocalKeyName,
                                      storedKey);
        QString base = m_server->apiBase().toString();
        // The server is destroyed at the end of this block, which leaves an address on this
        // machine where nothing listens any more.
        if (address == QLatin1String("closed")) {
            FakeHttpServer gone;
            QVERIFY(gone.listen());
            base = gone.url(QStringLiteral("/v1")).toString();
        } else if (address != QLatin1String("server")) {
            base = m_server->url(address).toString();
        }
        m_env->services.get<AIServiceSettings>()->setService(AIServiceSettings::Service(service));
        m_env->services.get<AIServiceSettings>()->setLocalServerAddress(base);
        m_env->services.get<AIServiceSettings>()->setLocalServerModel(selectedModel);

        AIServiceVM vm(m_env->services);
        vm.load();
        // load() may fetch the models on its own. That has to be over before the requests are
        // cleared, or the count of one below would include a request the connection test did not
        // make.
        QTRY_VERIFY(!vm.busy());
        QTRY_VERIFY(!vm.modelsLoading());
        m_server->requests.clear();
        vm.setKeyEntry(typedKey);
        QSignalSpy tested(&vm, &AIServiceVM::testChanged);
        vm.testConnection();
        // Waits for a final result: both Untested, the state before the test, and Testing, the
        // state during it, are passed over.
        QTRY_VERIFY_WITH_TIMEOUT(
            vm.testStatus() != AIServiceVM::Testing && vm.testStatus() != AIServiceVM::Untested, 20'000);
        QCOMPARE(int(vm.testStatus()), status);
        QVERIFY2(vm.testMessage().contains(message), qPrintable(vm.testMessage()));
        qInfo() << vm.testMessage();
        if (status == AIServiceVM::Unreachable)
            QVERIFY(vm.testMessage().contains(base));

        if (authorization == "-") {
            QCOMPARE(m_server->requests.size(), 0);
        } else {
            QCOMPARE(m_server->requests.size(), 1);
            const RecordedRequest &request = m_server->requests.first();
            QCOMPARE(request.method, QByteArray("GET"));
            // The request goes to "/models" below the address in use, so an address ending in
            // "/v1" must give "/v1/models".
            QCOMPARE(request.path(), QUrl(base).path().toUtf8() + "/models");
            QCOMPARE(request.header("authorization"), authorization);
        }
        // A successful test also fills the form: the list matches the server's, and the selected
        // model is the saved one, even if it was picked automatically.
        if (service == AIServiceVM::LocalServer && status == AIServiceVM::Works) {
            QCOMPARE(vm.models(), models);
            QCOMPARE(m_env->services.get<AIServiceSettings>()->localServerModel(), vm.selectedModel());
            QVERIFY(vm.modelsMessage().isEmpty());
        }
        // Checked after every row, so that neither a success nor an error writes the key to the
        // log.
        for (const QString &line : std::as_const(m_env->log.lines))
            QVERIFY2(!line.contains(Key), qPrintable(line));
    }

    void localServerForm()
    {
        m_env->services.get<AIServiceSettings>()->setService(AIServiceSettings::Service::LocalServer);
        AIServiceVM vm(m_env->services);
        vm.load();
        // The models come as soon as the keyring said whether the server has a key.
        QTRY_COMPARE(vm.models(), m_server->models);
        // No model was saved before, so the first one offered is selected.
        QCOMPARE(vm.selectedModel(), QStringLiteral("llama3.2:3b"));
        // The selection is saved at once, without a separate commit step as for the address.
        vm.setSelectedModel(QStringLiteral("qwen2.5:7b"));
        QCOMPARE(m_env->services.get<AIServiceSettings>()->localServerModel(), QStringLiteral("qwen2.5:7b"));

        // Another server: its own list, the chosen model is kept and flagged.
        FakeModelServer other;
        QVERIFY(other.listen());
        other.models = {QStringLiteral("phi4")};
        // The spaces around the address are trimmed: it counts as valid, and the settings later
        // hold it without them.
        vm.setLocalServerAddress(QStringLiteral(" ") + other.apiBase().toString() + QStringLiteral(" "));
        QVERIFY(vm.addressError().isEmpty());
        // Committing makes the new server's models load; they arrive later, hence the QTRY below.
        vm.commitAddress();
        QTRY_COMPARE(vm.models(), QStringList{QStringLiteral("phi4")});
        QCOMPARE(m_env->services.get<AIServiceSettings>()->localServerAddress(), other.apiBase().toString());
        // The new server offers only "phi4", yet the earlier choice stays selected and
        // modelsMessage() names it, so the user decides what to use instead.
        QCOMPARE(vm.selectedModel(), QStringLiteral("qwen2.5:7b"));
        QVERIFY(vm.modelsMessage().contains(QStringLiteral("qwen2.5:7b")));

        // Addresses that cannot be used are explained and not kept.
        for (const QString &bad :
             {QStringLiteral("localhost:11434/v1"), QStringLiteral("http://me:pw@llm.lan/v1"), QString()}) {
            // In the first address "localhost" is read as the URL's scheme, the second carries a
            // user name and password, and the last has nothing in it.
            vm.setLocalServerAddress(bad);
            QVERIFY2(!vm.addressError().isEmpty(), qPrintable(bad));
            vm.commitAddress();
            // Committing a refused address changes nothing: the last good one remains saved.
            QCOMPARE(m_env->services.get<AIServiceSettings>()->localServerAddress(),
                     other.apiBase().toString());
        }
        // Plain http to another machine is fine without a key, not with one.
        vm.setLocalServerAddress(QStringLiteral("http://192.168.1.20:11434/v1"));
        QVERIFY(vm.addressError().isEmpty());
        vm.setKeyEntry(Key);
        QVERIFY(vm.addressError().contains(QStringLiteral("https://")));
        // The test ends within the call, with the address error as its message, so there is no
        // wait for an answer.
        vm.testConnection();
        QCOMPARE(vm.testStatus(), AIServiceVM::Failed);
        QCOMPARE(vm.testMessage(), vm.addressError());
    }
};

// Needs an event loop for the signals and the local servers but no display, so it runs with
// QCoreApplication.
QTEST_GUILESS_MAIN(TestAIServiceVM)
#include "tst_aiservicevm.moc"
