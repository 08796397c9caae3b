// The "Sync server" settings: validation, the password in the keyring only.
#include "app/preferences.h"
#include "fakes/fakesecretstore.h"
#include "fakes/testenvironment.h"
#include "settings/syncservervm.h"
#include "store/syncevent.h"
#include "store/syncsettings.h"

#include <QFile>
#include <QtTest>

namespace {
// A distinctive phrase, because the tests search the preferences file and the log for it and a
// common word could match by chance.
const QString Password = QStringLiteral("correct horse battery staple");
// Taken from SyncSettings, so the tests look at the same keyring entry as the code they check.
const QString PasswordKey = QString::fromLatin1(SyncSettings::PasswordKey);
} // namespace

// Runs the view model against a fake keyring. Tests prepare or inspect the secrets directly in the
// fake and the address and user name through SyncSettings, which shows where each part of the form
// ends up.
class TestSyncServerVM : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Called before each test function and each data row, so no secret or failure flag in the fake
    // carries over.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_keyring = std::make_unique<FakeSecretStore>();
        m_env->services.provide<SecretStore>(m_keyring.get());
    }

    void cleanup()
    {
        // Clears the address and user name for the next test. This has to come before the resets,
        // because the settings object is reached through the environment.
        m_env->services.get<SyncSettings>()->setServer(QString(), QString());
        m_keyring.reset();
        m_env.reset();
    }

    void passwordGoesOnlyToTheKeyring()
    {
        SyncServerVM vm(m_env->services);
        QSignalSpy saved(&vm, &SyncServerVM::saved);
        QSignalSpy settingsChanged(m_env->services.get<SyncSettings>(), &SyncSettings::changed);
        QSignalSpy accountChanged(&m_env->syncEvents, &SyncEventCenter::accountChanged);
        // The blanks around the address are deliberate: the stored value is expected without them.
        vm.setServerAddress(QStringLiteral(" https://couch.example.com/tomely "));
        vm.setUserName(QStringLiteral("anna"));
        vm.setPassword(Password);
        vm.save();
        // Saving is not finished when save() returns. The view model reports itself busy until the
        // keyring has answered, and the wait below relies on that.
        QVERIFY(vm.busy());
        QVERIFY(saved.wait());

        QCOMPARE(m_keyring->secrets.value(PasswordKey), Password);
        QCOMPARE(m_env->services.get<SyncSettings>()->serverAddress(),
                 QStringLiteral("https://couch.example.com/tomely"));
        QCOMPARE(m_env->services.get<SyncSettings>()->userName(), QStringLiteral("anna"));
        // One signal for two values: address and user name are stored as a single change, so
        // listeners do not see a new address with the old user.
        QCOMPARE(settingsChanged.count(), 1);
        QVERIFY(accountChanged.count() >= 1);
        // Once stored, the typed password is dropped from the form and just the flag remains.
        QVERIFY(vm.password().isEmpty());
        QVERIFY(vm.hasStoredPassword());
        QVERIFY(!vm.busy());
        // The summary names the host alone; the scheme and the "/tomely" path are left out.
        QCOMPARE(vm.summary(), QStringLiteral("anna at couch.example.com"));

        // Writes pending values to disk, as the file is read directly below.
        m_env->preferences().sync();
        QFile prefs(m_env->preferences().filePath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray stored = prefs.readAll();
        // Finding the address proves that this is the right file and that it has been written.
        // Without that, the missing password in the next check would mean nothing.
        QVERIFY(stored.contains("couch.example.com"));
        QVERIFY(!stored.contains(Password.toUtf8()));
        for (const QString &line : std::as_const(m_env->log.lines))
            QVERIFY(!line.contains(Password));

        // Reopening shows the settings, never the password itself.
        SyncServerVM again(m_env->services);
        again.load();
        QCOMPARE(again.serverAddress(), QStringLiteral("https://couch.example.com/tomely"));
        QCOMPARE(again.userName(), QStringLiteral("anna"));
        // The address and user name are there right after load(), while the keyring's answer may
        // come later and is polled for.
        QTRY_VERIFY(again.hasStoredPassword());
        QVERIFY(again.password().isEmpty());

        // The engine's configuration comes from here.
        std::optional<CouchConfig> config;
        // Brings both halves together again: the password from the keyring, the user name from the
        // settings, and the database name "tomely" from the path of the address.
        m_env->services.get<SyncSettings>()->loadConfig([&config](auto c, auto) { config = c; });
        QTRY_VERIFY(config.has_value());
        QCOMPARE(config->password, Password);
        QCOMPARE(config->database, QStringLiteral("tomely"));
        QCOMPARE(config->userName, QStringLiteral("anna"));
    }

    void refusedForms_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("passwordStored");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("complete") << "https://couch.example.com/tomely"
                                  << "anna" << Password << false << true;
        // An empty password field is accepted here because one is already stored; the old one must
        // stay in place. The last row sends the same form with nothing stored and is refused.
        QTest::newRow("keeps the stored password") << "https://couch.example.com/tomely"
                                                   << "anna"
                                                   << "" << true << true;
        // Plain http is accepted for the local machine; the next row sends the same form to
        // another host and is refused.
        QTest::newRow("loopback over http") << "http://127.0.0.1:5984/tomely"
                                            << "anna" << Password << false << true;
        QTest::newRow("http elsewhere") << "http://couch.example.com/tomely"
                                        << "anna" << Password << false << false;
        QTest::newRow("credentials in the address") << "https://anna:pw@couch.example.com/tomely"
                                                    << "anna" << Password << false << false;
        QTest::newRow("no address") << ""
                                    << "anna" << Password << false << false;
        QTest::newRow("no user") << "https://couch.example.com/tomely"
                                 << "" << Password << false << false;
        QTest::newRow("no password at all") << "https://couch.example.com/tomely"
                                            << "anna"
                                            << "" << false << false;
    }

    void refusedForms()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, passwordStored);
        QFETCH(bool, accepted);
        if (passwordStored) {
            m_keyring->secrets.insert(PasswordKey, QStringLiteral("stored before"));
            // The old address differs from the one in the form, so it is visible whether the save
            // replaced it.
            m_env->services.get<SyncSettings>()->setServer(QStringLiteral("https://old.example.com/tomely"),
                                                           QStringLiteral("anna"));
        }
        SyncServerVM vm(m_env->services);
        vm.load();
        // Polled, because load() can return before the keyring has told whether a password exists.
        QTRY_COMPARE(vm.hasStoredPassword(), passwordStored);
        QSignalSpy saved(&vm, &SyncServerVM::saved);
        vm.setServerAddress(address);
        vm.setUserName(user);
        vm.setPassword(password);
        vm.save();
        if (accepted) {
            QTRY_COMPARE(saved.count(), 1);
            QVERIFY(vm.errorMessage().isEmpty());
            QCOMPARE(m_env->services.get<SyncSettings>()->serverAddress(), address);
            // Expects "stored before" where the field was left empty, and the typed password
            // otherwise. An empty field must not overwrite the entry.
            QCOMPARE(m_keyring->secrets.value(PasswordKey),
                     passwordStored ? QStringLiteral("stored before") : password);
        } else {
            // Checked without waiting: a refused form has its message by the time save() returns.
            QVERIFY(!vm.errorMessage().isEmpty());
            // Gives a late saved signal time to arrive; a count of zero taken at once would prove
            // little.
            QTest::qWait(20);
            QCOMPARE(saved.count(), 0);
            QCOMPARE(m_env->services.get<SyncSettings>()->serverAddress(),
                     passwordStored ? QStringLiteral("https://old.example.com/tomely") : QString());
            QVERIFY(!m_keyring->secrets.value(PasswordKey).contains(Password));
        }
    }

    // When the password cannot be stored, the address and user name must not be kept either, or
    // sync would count as configured without a password to log in with.
    void keyringFailureChangesNothing()
    {
        m_keyring->failing = true;
        SyncServerVM vm(m_env->services);
        vm.setServerAddress(QStringLiteral("https://couch.example.com/tomely"));
        vm.setUserName(QStringLiteral("anna"));
        vm.setPassword(Password);
        vm.save();
        QTRY_VERIFY(!vm.errorMessage().isEmpty());
        QVERIFY(vm.errorMessage().contains(QStringLiteral("keyring")));
        QVERIFY(!m_env->services.get<SyncSettings>()->isConfigured());
        QCOMPARE(vm.password(), Password); // still there to try again
    }

    void removeServerForgetsEverything()
    {
        m_keyring->secrets.insert(PasswordKey, Password);
        m_env->services.get<SyncSettings>()->setServer(QStringLiteral("https://couch.example.com/tomely"),
                                                       QStringLiteral("anna"));
        SyncServerVM vm(m_env->services);
        vm.load();
        // Makes sure there is something to remove, so the checks after removal cannot pass on a
        // view model that was never set up.
        QVERIFY(vm.isConfigured());
        QSignalSpy removed(&vm, &SyncServerVM::removed);
        vm.removeServer();
        QVERIFY(removed.wait());
        QVERIFY(!m_env->services.get<SyncSettings>()->isConfigured());
        QVERIFY(m_env->services.get<SyncSettings>()->userName().isEmpty());
        // Removal has to reach both places, the settings and the keyring entry.
        QVERIFY(!m_keyring->secrets.contains(PasswordKey));
        QCOMPARE(vm.summary(), QStringLiteral("Off"));
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Owned here, while the services in m_env were given a plain pointer to it, so it has to stay
    // alive as long as a test uses them.
    std::unique_ptr<FakeSecretStore> m_keyring;
};

QTEST_MAIN(TestSyncServerVM)
#include "tst_syncservervm.moc"
