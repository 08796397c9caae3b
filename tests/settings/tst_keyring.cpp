// The sync password in a real secret service (run by CTest under a private
// session bus with an unlocked gnome-keyring).
#include "app/secretstore.h"

#include <QtTest>

namespace {
SecretStore::Result call(const std::function<void(SecretStore::Callback)> &operation)
{
    std::optional<SecretStore::Result> result;
    operation([&result](const SecretStore::Result &r) { result = r; });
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
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
