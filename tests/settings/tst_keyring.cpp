// The sync password and the user's own OpenAI key in a real secret service
// (run by CTest under a private session bus with an unlocked gnome-keyring).
#include "app/aiservicesettings.h"
#include "app/secretstore.h"
#include "assistant/chatprovider.h"
#include "fakes/fakemodelserver.h"
#include "fakes/testenvironment.h"
#include "settings/aiservicevm.h"

#include <QtTest>

namespace {
// Turns one callback-style store operation into a blocking call, so a test can compare its result
// directly. The callback fills a local optional, and a missing answer after 20 seconds becomes a
// Failed result whose text shows up in the test output.
SecretStore::Result call(const std::function<void(SecretStore::Callback)> &operation)
{
    std::optional<SecretStore::Result> result;
    operation([&result](const SecretStore::Result &r) { result = r; });
    // Waiting runs the event loop, which an asynchronous reply needs in order to arrive. If the
    // operation has already answered, this returns without delay.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000))
        return {SecretStore::Status::Failed, QString(), QStringLiteral("no answer from the keyring")};
    return *result;
}
} // namespace

class TestKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writeReadRemove()
    {
        KeychainSecretStore store(QStringLiteral("TomelyTest"));
        const QString key = QStringLiteral("syncPassword");
        // Umlauts, spaces, an ampersand and a check mark show that the text survives the round
        // trip unchanged.
        const QString secret = QStringLiteral("pässwörd with spaces & ✓");

        const auto written = call([&](auto done) { store.write(key, secret, done); });
        QVERIFY2(written.status == SecretStore::Status::Ok, qPrintable(written.errorText));
        const auto read = call([&](auto done) { store.read(key, done); });
        QCOMPARE(read.status, SecretStore::Status::Ok);
        QCOMPARE(read.value, secret);

        QCOMPARE(call([&](auto done) { store.remove(key, done); }).status, SecretStore::Status::Ok);
        QCOMPARE(call([&](auto done) { store.read(key, done); }).status, SecretStore::Status::NotFound);
        // Removing again is not an error.
        QCOMPARE(call([&](auto done) { store.remove(key, done); }).status, SecretStore::Status::Ok);
    }

    // Saved in the settings, kept by the system keyring, sent by the next
    // generation, and gone after removal.
    void openAIKeyFromSettingsToRequest()
    {
        TestEnvironment env;
        KeychainSecretStore keyring;
        // Registered under the interface type, so the view model and the chat provider, both built
        // from these services, share this one keyring.
        env.services.provide<SecretStore>(&keyring);
        FakeModelServer openAI;
        QVERIFY(openAI.listen());
        const QString key = QStringLiteral("sk-proj-real-keyring-7Gh2Kq9Ls4");
        openAI.requiredKey = key;
        qputenv("TOMELY_OPENAI_URL", openAI.apiBase().toString().toUtf8());

        AIServiceVM vm(env.services);
        vm.setService(AIServiceVM::OpenAI);
        vm.setKeyEntry(key);
        QSignalSpy saved(&vm, &AIServiceVM::keySaved);
        vm.saveKey();
        // wait() counts emissions made after it starts, so this relies on keySaved coming from the
        // event loop and not from inside saveKey().
        QVERIFY2(saved.wait(20000), qPrintable(vm.errorMessage()));

        // Runs one generation to its end. After a timeout the optional stays empty, which matches
        // neither Completed nor Failed, so a hung stream fails the comparison.
        const auto generate = [](ChatProvider &provider) {
            std::optional<ChatProvider::Outcome> outcome;
            provider.streamResponse(QStringLiteral("Tell me"));
            (void)QTest::qWaitFor([&provider] { return !provider.isStreaming(); }, 20000);
            if (provider.isStreaming())
                outcome.reset();
            else
                outcome = ChatProvider::outcomeOf(provider.state());
            return outcome;
        };
        ChatProvider provider(env.services);
        QCOMPARE(generate(provider), ChatProvider::Outcome::Completed);
        QCOMPARE(provider.response(), openAI.answer.join(QString()));
        QCOMPARE(openAI.requests.size(), 1);
        QCOMPARE(openAI.requests.first().header("authorization"), "Bearer " + key.toUtf8());

        AIServiceVM reopened(env.services);
        reopened.load();
        QTRY_VERIFY_WITH_TIMEOUT(reopened.hasStoredKey(), 20000);
        // The ten characters are "sk-proj-re", so a mask may show the "sk-proj-" prefix but not
        // continue into the rest of the key.
        QVERIFY(!reopened.storedKeyMask().contains(key.left(10)));
        QSignalSpy removed(&reopened, &AIServiceVM::keyRemoved);
        reopened.removeKey();
        QVERIFY2(removed.wait(20000), qPrintable(reopened.errorMessage()));

        // The same provider is used again on purpose: a key remembered from the first generation
        // would let this one complete.
        QCOMPARE(generate(provider), ChatProvider::Outcome::Failed);
        QVERIFY(provider.errorMessage().contains(QStringLiteral("No OpenAI key is stored")));
        // Still one request, so the missing key was noticed before the server was contacted.
        QCOMPARE(openAI.requests.size(), 1);
        for (const QString &line : std::as_const(env.log.lines))
            QVERIFY2(!line.contains(key), qPrintable(line));
        // The variable belongs to the whole process and would otherwise keep naming a server that
        // ends with this test.
        qputenv("TOMELY_OPENAI_URL", "http://127.0.0.1:9/unused");
    }
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
