// The AI service choice and the rules for where a key may travel.
#include "app/aiservicesettings.h"
#include "app/preferences.h"
#include "fakes/testenvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using Service = AIServiceSettings::Service;

// Checks how the AI service choice is kept in the preferences and which addresses and keys are
// accepted. The choice and language tests take AIServiceSettings from a new TestEnvironment,
// change it through its setters or by writing the preference directly, then compare the getters,
// the changed signal and the stored file. The endpoint test builds an AIServiceTarget by hand, and
// the typed input test calls static checks, so neither depends on stored settings. Functions
// ending in _data supply the rows that the function of the same name runs through.
class TestAIServiceSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test, so a row that stores
    // nothing can't see the value an earlier row stored.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    // Runs even when a failed check has returned early from the test. Pointers taken from the
    // services end with the environment, so each test fetches its own.
    void cleanup() { m_env.reset(); }

    void choiceIsAPreference()
    {
        AIServiceSettings *settings = m_env->services.get<AIServiceSettings>();
        // The defaults have to be read before any setter below runs.
        QCOMPARE(settings->service(), Service::TomelyService);
        QCOMPARE(settings->localServerAddress(), QStringLiteral("http://localhost:11434/v1"));
        QCOMPARE(settings->openAIAddress(), QUrl(QStringLiteral("http://127.0.0.1:9/unused")));

        QSignalSpy changed(settings, &AIServiceSettings::changed);
        settings->setService(Service::LocalServer);
        // Setting the value already held must not emit changed.
        settings->setService(Service::LocalServer);
        settings->setLocalServerAddress(QStringLiteral(" http://127.0.0.1:8080/v1 "));
        settings->setLocalServerModel(QStringLiteral("llama3.2:3b"));
        // Four setter calls, one of them a repeat: 1 + 0 + 1 + 1 = 3.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(settings->service(), Service::LocalServer);
        // The address was set with a space at either end and reads back trimmed.
        QCOMPARE(settings->localServerAddress(), QStringLiteral("http://127.0.0.1:8080/v1"));

        // Reading the file itself shows that the choice is on disk, and as a word rather than the
        // number of the enum value.
        QFile file(m_env->preferences().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY(stored.contains("aiService=localServer"));
        QVERIFY(stored.contains("llama3.2:3b"));

        // A value this version does not know falls back to the default.
        m_env->preferences().setValue(QStringLiteral("aiService"), QStringLiteral("somethingNew"));
        // The preference was changed without the setter, yet the same settings object has to
        // answer for the new value.
        QCOMPARE(settings->service(), Service::TomelyService);
        m_env->preferences().setValue(QStringLiteral("aiService"), 3);
        // A number is no service name either, so 3 isn't taken as an enum value.
        QCOMPARE(settings->service(), Service::TomelyService);
    }

    // The stored code, the app's language, and what follows every prompt.
    void answerLanguage_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<QString>("appLanguage");
        QTest::addColumn<QString>("chosen"); // what answerLanguage() reads
        QTest::addColumn<QString>("suffix");

        const QString german = QStringLiteral("\n\nAnswer in German.");
        QTest::newRow("nothing stored, English app") << QVariant() << ""
                                                     << ""
                                                     << "";
        // The chosen language stays empty while the prompt follows the app: the getter reports
        // only an explicit choice.
        QTest::newRow("nothing stored, German app") << QVariant() << "de"
                                                    << "" << german;
        // Only the language part counts, so "de_AT" gives the same sentence as "de".
        QTest::newRow("German app with a territory") << QVariant() << "de_AT"
                                                     << "" << german;
        // An empty string is a valid QVariant, so this row does write the preference, and it must
        // act like no choice.
        QTest::newRow("empty, French app") << QVariant("") << "fr"
                                           << ""
                                           << "\n\nAnswer in French.";
        QTest::newRow("app language answers are not asked in") << QVariant() << "ko"
                                                               << ""
                                                               << "";
        QTest::newRow("German chosen, English app") << QVariant("de") << ""
                                                    << "de" << german;
        // An explicit English choice overrides the German app and adds no sentence, but still
        // reads as "en", unlike no choice.
        QTest::newRow("English chosen, German app") << QVariant("en") << "de"
                                                    << "en"
                                                    << "";
        QTest::newRow("Chinese chosen") << QVariant("zh") << "de"
                                        << "zh"
                                        << "\n\nAnswer in Chinese.";
        // "xx" reads as no choice, and then the app's "de" decides the suffix.
        QTest::newRow("unknown code, German app") << QVariant("xx") << "de"
                                                  << "" << german;
        QTest::newRow("a label instead of a code") << QVariant("Deutsch") << ""
                                                   << ""
                                                   << "";
        // Codes are matched by exact case, so "DE" isn't German here.
        QTest::newRow("wrong case") << QVariant("DE") << ""
                                    << ""
                                    << "";
        QTest::newRow("a number") << QVariant(3) << "de"
                                  << "" << german;
    }

    void answerLanguage()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, appLanguage);
        QFETCH(QString, chosen);
        QFETCH(QString, suffix);
        AIServiceSettings *settings = m_env->services.get<AIServiceSettings>();
        // Skipping the write keeps "nothing stored" distinct from the row that stores an empty
        // string.
        if (stored.isValid())
            m_env->preferences().setValue(QStringLiteral("answerLanguage"), stored);
        settings->setAppLanguage(appLanguage);
        QCOMPARE(settings->answerLanguage(), chosen);
        QCOMPARE(settings->promptLanguageSuffix(), suffix);
    }

    void answerLanguageIsStoredAsItsCode()
    {
        AIServiceSettings *settings = m_env->services.get<AIServiceSettings>();
        QSignalSpy changed(settings, &AIServiceSettings::changed);
        settings->setAnswerLanguage(QStringLiteral("sv"));
        settings->setAnswerLanguage(QStringLiteral("sv"));
        QCOMPARE(changed.size(), 1);
        QFile file(m_env->preferences().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("answerLanguage=sv"));
        file.close();

        // An unknown code, like an empty one, goes back to the app's language.
        settings->setAnswerLanguage(QStringLiteral("Svenska"));
        // Dropping the stored "sv" is a real change, so the count goes from 1 to 2.
        QCOMPARE(changed.size(), 2);
        // Going back to the app's language removes the key instead of storing an empty value.
        QVERIFY(!m_env->preferences().contains(QStringLiteral("answerLanguage")));
        settings->setAnswerLanguage(QString());
        // The choice was already unset, so clearing it again emits nothing.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(settings->answerLanguage(), QString());
    }

    // A key may travel over https, or over plain http to this machine only. Without a key, plain
    // http to another host is accepted too.
    void endpoint_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("endpoint"); // empty: refused

        QTest::newRow("https with a key") << "https://api.openai.com/v1"
                                          << "sk-x"
                                          << "https://api.openai.com/v1/models";
        // The slash at the end must not lead to "/v1//models", and "?a=b" must not end up in the
        // endpoint.
        QTest::newRow("trailing slash, query dropped") << "https://api.openai.com/v1/?a=b"
                                                       << "sk-x"
                                                       << "https://api.openai.com/v1/models";
        QTest::newRow("http to localhost with a key") << "http://localhost:11434/v1"
                                                      << "k"
                                                      << "http://localhost:11434/v1/models";
        QTest::newRow("http to 127.0.0.1 with a key") << "http://127.0.0.1:8080/v1"
                                                      << "k"
                                                      << "http://127.0.0.1:8080/v1/models";
        QTest::newRow("http to ::1 with a key") << "http://[::1]:8080/v1"
                                                << "k"
                                                << "http://[::1]:8080/v1/models";
        QTest::newRow("http elsewhere without a key") << "http://192.168.1.20:11434/v1"
                                                      << ""
                                                      << "http://192.168.1.20:11434/v1/models";
        // Differs from the row before only in having a key, which is what makes the address
        // refused.
        QTest::newRow("http elsewhere with a key") << "http://192.168.1.20:11434/v1"
                                                   << "k"
                                                   << "";
        // The host has to match as a whole; comparing only its beginning with "localhost" would
        // let the key leave the machine.
        QTest::newRow("http to a name that only looks local") << "http://localhost.example.com/v1"
                                                              << "k"
                                                              << "";
        // Refused even over https and with no key.
        QTest::newRow("credentials in the address") << "https://user:pw@server.example/v1"
                                                    << ""
                                                    << "";
        QTest::newRow("other scheme") << "ftp://server.example/v1"
                                      << ""
                                      << "";
        QTest::newRow("no address") << ""
                                    << ""
                                    << "";
    }

    void endpoint()
    {
        QFETCH(QString, base);
        QFETCH(QString, key);
        QFETCH(QString, endpoint);
        const AIServiceTarget target{QUrl(base), key, QStringLiteral("The server")};
        QString whyNot;
        const std::optional<QUrl> url = target.endpoint(QStringLiteral("/models"), &whyNot);
        // A refusal comes back as nullopt, turned into an empty string here to match the empty
        // column.
        QCOMPARE(url ? url->toString() : QString(), endpoint);
        // A reason is given exactly when there is no URL.
        QCOMPARE(whyNot.isEmpty(), !endpoint.isEmpty());
        // "pw" is the password in the credentials row; the reason shown must not repeat it.
        QVERIFY(!whyNot.contains(QStringLiteral("pw")));
        // The headers depend on the key alone: a refused address with a key still yields
        // Authorization, so it is endpoint() that must be asked before sending.
        if (key.isEmpty())
            QVERIFY(target.headers().isEmpty());
        else
            QCOMPARE(target.headers(),
                     (QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer " + key.toUtf8()}}));
    }

    void typedInput_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("addressOk");
        QTest::addColumn<bool>("keyOk");

        QTest::newRow("usual") << "http://localhost:11434/v1"
                               << "sk-proj-AbC_123-xyz" << true << true;
        QTest::newRow("spaces around the address") << "  https://llm.example/v1 "
                                                   << "k" << true << true;
        QTest::newRow("no scheme") << "localhost:11434/v1"
                                   << "k" << false << true;
        // A user name without a password is enough to reject the address.
        QTest::newRow("user in the address") << "https://me@llm.example/v1"
                                             << "k" << false << true;
        // The key goes into an HTTP header, where a line break would end the value and start
        // another header.
        QTest::newRow("a line break in the key") << "https://llm.example/v1"
                                                 << "sk-a\r\nX-Evil: 1" << true << false;
        QTest::newRow("a space in the key") << "https://llm.example/v1"
                                            << "sk a" << true << false;
        QTest::newRow("non-ASCII in the key")
            << "https://llm.example/v1" << QString::fromUtf8("sk-é") << true << false;
    }

    void typedInput()
    {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(bool, addressOk);
        QFETCH(bool, keyOk);
        // Both checks return the problem as text, and empty text means the input is accepted. Each
        // looks at its own field, so one can fail while the other passes.
        QCOMPARE(AIServiceSettings::addressProblem(address).isEmpty(), addressOk);
        QCOMPARE(AIServiceSettings::keyProblem(key).isEmpty(), keyOk);
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestAIServiceSettings)
#include "tst_aiservicesettings.moc"
