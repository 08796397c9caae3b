// When the sync engine runs: never two runs at once, back-off after failures,
// a run after saves, the app's settings and keyring as its configuration.
#include "fakes/fakehttpserver.h"
#include "fakes/fakesecretstore.h"
#include "fakes/syncserverprocess.h"
#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/syncengine.h"
#include "store/syncsettings.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

class TestSyncSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void neverTwoRunsAtOnce()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) {
            ScriptedResponse slow = ScriptedResponse::json(500, R"({"error":"unknown","reason":"down"})");
            slow.delayBeforeMs = 300;
            return slow;
        });
        QTemporaryDir dir;
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        QNetworkAccessManager nam;
        CouchConfig config = CouchConfig::fromAddress(server.url(QStringLiteral("/tomely")).toString());
        SyncEngine engine(controller.viewContext(), [config](auto callback) { callback(config, std::nullopt); }, &nam);
        SyncEngine::Options options;
        options.firstRetryMs = 60'000; // no retry during the test
        engine.setOptions(options);

        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QTRY_COMPARE(server.requests.size(), 1);
        engine.requestRun();
        engine.requestRun();
        QVERIFY(finished.wait());
        QCOMPARE(server.requests.size(), 1); // the asks waited for the run under way
        QCOMPARE(finished.size(), 1);
        // A failed run is not followed at once: the asks made during it wait
        // for the back-off.
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), 1);
        engine.requestRun();
        QVERIFY(!engine.isRunning());
    }

    void backOffGrowsToItsLimit()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return ScriptedResponse::json(503, "{}"); });
        QTemporaryDir dir;
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        QNetworkAccessManager nam;
        CouchConfig config = CouchConfig::fromAddress(server.url(QStringLiteral("/tomely")).toString());
        SyncEngine engine(controller.viewContext(), [config](auto callback) { callback(config, std::nullopt); }, &nam);
        SyncEngine::Options options;
        options.firstRetryMs = 50;
        options.maxRetryMs = 200;
        engine.setOptions(options);

        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QList<int> delays;
        for (int failures = 1; failures <= 4; ++failures) {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), failures, 5'000);
            QCOMPARE(finished.last().first().toBool(), false);
            delays.append(engine.retryDelayMs());
        }
        QCOMPARE(delays, (QList<int>{50, 100, 200, 200}));
        // Every run of the back-off sets up again from the start.
        for (const RecordedRequest &request : std::as_const(server.requests))
            QCOMPARE(request.path(), QByteArray("/tomely"));
    }

    // A stalled server fails the run instead of holding sync up for good;
    // a redirect is not followed, so the credentials go nowhere else.
    void stalledOrRedirectingServerFailsTheRun_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::newRow("stalled") << false;
        QTest::newRow("redirect") << true;
    }

    void stalledOrRedirectingServerFailsTheRun()
    {
        QFETCH(bool, redirect);
        FakeHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const RecordedRequest &) {
            ScriptedResponse response = ScriptedResponse::json(200, R"({"db_name":"tomely")");
            if (redirect) {
                response.status = 302;
                response.headers.append({"Location", elsewhere.url(QStringLiteral("/tomely")).toEncoded()});
            } else {
                response.sendContentLength = false;
                response.stallAfterChunks = true;
            }
            return response;
        });
        QTemporaryDir dir;
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        QNetworkAccessManager nam;
        CouchConfig config = CouchConfig::fromAddress(server.url(QStringLiteral("/tomely")).toString());
        config.userName = QStringLiteral("anna");
        config.password = QStringLiteral("secret");
        SyncEngine engine(controller.viewContext(), [config](auto callback) { callback(config, std::nullopt); }, &nam);
        SyncEngine::Options options;
        options.transferTimeoutMs = 300;
        options.firstRetryMs = 60'000;
        engine.setOptions(options);
        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QVERIFY(finished.wait(10'000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(engine.lastError());
        QVERIFY(!engine.isRunning());
        QVERIFY(elsewhere.requests.isEmpty());
        QVERIFY(server.requests.first().header("authorization").startsWith("Basic "));
    }

    // The app's engine: address and user name from the preferences, the
    // password from the keyring; it runs at start and again after a save.
    void settingsDriveTheEngine()
    {
        TestEnvironment env;
        FakeSecretStore keyring;
        SyncServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(server.prepare());
        keyring.secrets.insert(QString::fromLatin1(SyncSettings::PasswordKey),
                               QLatin1String(SyncServerProcess::UserPassword));
        SyncSettings::shared()->setServer(server.address(), QLatin1String(SyncServerProcess::UserName));

        ObjectContext *context = PersistenceController::shared().viewContext();
        SyncEngine engine(context);
        SyncEngine::Options options;
        options.saveDebounceMs = 50;
        engine.setOptions(options);
        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.start();
        QVERIFY(finished.wait(30'000));
        QVERIFY(finished.last().first().toBool());
        QCOMPARE(engine.accountStatus(), SyncAccountStatus::Available);

        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Saved, then synced"));
        QVERIFY(!context->save());
        QVERIFY(finished.wait(30'000));
        QVERIFY(finished.last().first().toBool());
        QTRY_COMPARE(server.documents().size(), 1);

        // A new password reaches the next run without a restart.
        keyring.secrets.insert(QString::fromLatin1(SyncSettings::PasswordKey), QStringLiteral("not it"));
        SyncSettings::shared()->passwordChanged();
        QVERIFY(finished.wait(30'000));
        QCOMPARE(finished.last().first().toBool(), false);
        QCOMPARE(engine.accountStatus(), SyncAccountStatus::Restricted);
        for (const QString &line : std::as_const(env.log.lines))
            QVERIFY2(!line.contains(QLatin1String(SyncServerProcess::UserPassword)), qPrintable(line));

        SyncSettings::shared()->setServer(QString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncSchedule)
#include "tst_syncschedule.moc"
