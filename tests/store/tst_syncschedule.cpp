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
#include <QUrlQuery>
#include <QtTest>

namespace {
// A library in a temporary folder, synced by an engine to the fake server's
// database /tomely (signed in when a user name is given).
struct EngineOnServer
{
    // User name and password are filled in after the engine is built. This works because the
    // engine gets a callback that reads config through this at the moment it is called, not the
    // settings themselves, so the callback must not run before the constructor's body is done. The
    // captured this also ties the engine to this one object.
    EngineOnServer(const FakeHttpServer &server, const SyncEngine::Options &options,
                   const QString &userName = {}, const QString &password = {})
        : config(CouchConfig::fromAddress(server.url(QStringLiteral("/tomely")).toString()))
        , engine(
              controller.viewContext(), [this](auto callback) { callback(config, std::nullopt); }, &events,
              &nam)
    {
        config.userName = userName;
        config.password = password;
        engine.setOptions(options);
    }

    // The order of these members matters: they are built from top to bottom and destroyed from
    // bottom to top. The controller's file path needs dir to exist, and the engine is given
    // pointers to events and nam, so it comes last and is gone before the things it uses.
    QTemporaryDir dir;
    PersistenceController controller{dir.path() + QStringLiteral("/Tomely.sqlite")};
    QNetworkAccessManager nam;
    SyncEventCenter events;
    CouchConfig config;
    SyncEngine engine;
};
} // namespace

// Each test starts a run, lets the event loop turn and waits for runFinished, whose first argument
// tells whether the run succeeded. Tests that expect a single failure set firstRetryMs to 60
// seconds, longer than they wait, so no retry of the engine's own adds a request or replaces the
// error under test.
class TestSyncSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Counts requests at the server to tell runs apart: a run fails on its first answer here, so
    // one run means one request. Asks are made in two states, during a run and during the back-off
    // after it, and neither may raise the count.
    void neverTwoRunsAtOnce()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) {
            ScriptedResponse slow = ScriptedResponse::json(500, R"({"error":"unknown","reason":"down"})");
            // Holds the first run open for 300 ms, long enough for the two further asks to arrive
            // while it is still waiting for its answer.
            slow.delayBeforeMs = 300;
            return slow;
        });
        SyncEngine::Options options;
        options.firstRetryMs = 60'000; // no retry during the test
        EngineOnServer sync(server, options);
        SyncEngine &engine = sync.engine;

        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        // Waits until the request has reached the server, which proves that the run is under way
        // before the next asks are made.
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
        // An ask during the back-off starts nothing either; the 60 seconds have only just begun.
        engine.requestRun();
        QVERIFY(!engine.isRunning());
    }

    // Only the first run is asked for; the later ones are the engine's own retries. The delay
    // doubles with each failure in a row and stops at maxRetryMs: 50, 100, 200, then 200 again
    // instead of 400.
    void backOffGrowsToItsLimit()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return ScriptedResponse::json(503, "{}"); });
        SyncEngine::Options options;
        options.firstRetryMs = 50;
        options.maxRetryMs = 200;
        EngineOnServer sync(server, options);
        SyncEngine &engine = sync.engine;

        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QList<int> delays;
        for (int failures = 1; failures <= 4; ++failures) {
            // Compares with the exact count, so that the delay read below belongs to this failure
            // and not to a later one.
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
        // kind selects what the handler does: 0 sends headers and part of a body, 1 stays silent,
        // 2 redirects. The first two share one message, whose 0.3 s is the test's
        // transferTimeoutMs of 300.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        const QString silent = QStringLiteral("The sync server didn’t answer in 0.3 s.");
        QTest::newRow("stalled after its headers") << 0 << silent;
        QTest::newRow("accepts and never answers") << 1 << silent;
        QTest::newRow("redirect") << 2
                                  << QStringLiteral("The sync server sent the request elsewhere; enter the "
                                                    "address it answers at.");
    }

    // Signs in with a user name and password so that the redirect case has credentials to lose.
    // The second server exists only to be the redirect's target, and any request it records means
    // the engine followed the redirect.
    void stalledOrRedirectingServerFailsTheRun()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        const bool redirect = kind == 2;
        // Nothing reads a reply once it was given up on.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        FakeHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const RecordedRequest &) {
            // The JSON lacks its closing brace on purpose: in the stalled case the rest never
            // comes, so the answer can't be taken as complete.
            ScriptedResponse response = ScriptedResponse::json(200, R"({"db_name":"tomely")");
            if (redirect) {
                response.status = 302;
                response.headers.append({"Location", elsewhere.url(QStringLiteral("/tomely")).toEncoded()});
            } else if (kind == 1) {
                // Ten minutes, far beyond both the 300 ms limit and the test's own wait, so only
                // the engine's timeout can end the run.
                response.delayBeforeMs = 600'000;
            } else {
                // Without a length the client can't tell that the body has ended, and the stall
                // keeps the connection open after the part sent.
                response.sendContentLength = false;
                response.stallAfterChunks = true;
            }
            return response;
        });
        SyncEngine::Options options;
        options.transferTimeoutMs = 300;
        options.firstRetryMs = 60'000;
        EngineOnServer sync(server, options, QStringLiteral("anna"), QStringLiteral("secret"));
        SyncEngine &engine = sync.engine;
        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QVERIFY(finished.wait(10'000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(engine.lastError());
        QCOMPARE(engine.lastError()->description, error);
        QVERIFY(!engine.isRunning());
        QVERIFY(elsewhere.requests.isEmpty());
        // Shows that the credentials did go to the configured server; without this, the empty list
        // of the other one would prove little.
        QVERIFY(server.requests.first().header("authorization").startsWith("Basic "));
    }

    // An answer that never ends, or one that trickles in a byte at a time,
    // fails the run within its limits instead of filling memory or holding
    // sync up.
    void endlessOrDrippingAnswerFailsTheRun_data()
    {
        QTest::addColumn<bool>("drip");
        QTest::addColumn<QString>("error");
        QTest::newRow("endless") << false << QStringLiteral("The sync server’s answer is larger than 1 MB.");
        QTest::newRow("drip") << true << QStringLiteral("The sync server took too long to answer.");
    }

    // Each row must hit one limit and not another, because the expected message names the limit.
    // The options below keep the other limits far enough away, and the wait of 30 seconds is
    // longer than either deadline.
    void endlessOrDrippingAnswerFailsTheRun()
    {
        QFETCH(bool, drip);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([drip](const RecordedRequest &) {
            ScriptedResponse response;
            response.sendContentLength = false;
            if (drip) {
                // 300 blanks and 20 bytes of JSON make 320 chunks, at 50 ms apart about 16
                // seconds. Every byte comes well within the transfer timeout, so only the deadline
                // for the whole request, 1 second here, can stop it. Blanks before JSON are
                // allowed, so the answer is well-formed to its end.
                response.chunks =
                    ScriptedResponse::split(QByteArray(" ").repeated(300) + R"({"db_name":"tomely"})", 1);
                response.delayBetweenChunksMs = 50;
            } else {
                // 200 chunks of 64 KiB are 12.5 MiB. Sixteen of them fill the limit of 1 MiB
                // exactly and the seventeenth goes over it, long before the stall at the end
                // matters.
                response.chunks = QList<QByteArray>(200, QByteArray(qsizetype(64) * 1024, ' '));
                response.stallAfterChunks = true;
            }
            return response;
        });
        SyncEngine::Options options;
        options.transferTimeoutMs = 20'000; // a loaded machine may pause the transfer for a while
        // The endless case gets 25 seconds, so that the size limit is reached first even on a slow
        // machine.
        options.requestDeadlineMs = drip ? 1'000 : 25'000;
        options.maxAnswerBytes = qint64(1024) * 1024;
        options.firstRetryMs = 60'000;
        EngineOnServer sync(server, options);
        SyncEngine &engine = sync.engine;
        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QVERIFY(finished.wait(30'000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(engine.lastError());
        QCOMPARE(engine.lastError()->description, error);
    }

    // A server's error reason may echo the credentials, in any of the forms
    // they take on the wire; none of them reaches the log.
    // A server that answers a changes request with far more rows than
    // asked for (here 40 for 4): only the rows asked for are read, and the
    // next request goes on after the last of them.
    void rowsBeyondTheLimitAreNotRead()
    {
        // Records the since value of each changes request, which shows where the engine believes
        // it has read to.
        FakeHttpServer server;
        QVERIFY(server.listen());
        QList<QByteArray> sinces;
        server.setHandler([&sinces](const RecordedRequest &request) {
            const QByteArray path = request.path();
            if (path.endsWith("/_changes")) {
                const QByteArray since =
                    QUrlQuery(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)))
                        .queryItemValue(QStringLiteral("since"))
                        .toLatin1();
                sinces.append(since);
                const int from = since.toInt();
                QByteArray body = "{\"results\":[";
                // Rows run from since + 1 up to 12 at most: since 0 gives 1 to 12, since 4 gives 5
                // to 12, and since 12 gives an empty list, which ends the run.
                for (int seq = from + 1; seq <= std::min(from + 40, 12); ++seq) {
                    body += (seq > from + 1 ? "," : "") + QByteArray("{\"seq\":") + QByteArray::number(seq) +
                            ",\"id\":\"_design/d" + QByteArray::number(seq) +
                            "\",\"changes\":[{\"rev\":\"1-a\"}]}";
                }
                // last_seq is 12 in every answer, although only four rows are read from it. An
                // engine that went on from last_seq would ask for 0 and then 12, and lose rows 5
                // to 12.
                body += "],\"last_seq\":12}";
                ScriptedResponse response = ScriptedResponse::json(200, body);
                response.chunks = ScriptedResponse::split(body, 64);
                return response;
            }
            // A lookup of a _local document finds nothing, so reading starts at 0; writing one
            // succeeds, so that the run can finish.
            if (path.contains("/_local/"))
                return request.method == "PUT" ? ScriptedResponse::json(201, R"({"ok":true,"rev":"1-a"})")
                                               : ScriptedResponse::json(404, R"({"error":"not_found"})");
            return ScriptedResponse::json(200, R"({"db_name":"tomely"})");
        });
        SyncEngine::Options options;
        options.changesBatch = 4;
        options.liveChanges = false;
        EngineOnServer sync(server, options);
        QSignalSpy finished(&sync.engine, &SyncEngine::runFinished);
        sync.engine.requestRun();
        QVERIFY(finished.wait(30'000));
        QVERIFY(finished.first().first().toBool());
        // Four rows a time: 1 to 4, 5 to 8, 9 to 12, then one more request that finds nothing
        // left.
        QCOMPARE(sinces, (QList<QByteArray>{"0", "4", "8", "12"}));
    }

    void credentialsNeverReachTheLog_data()
    {
        // reason is pasted unchanged into the JSON text of the answer, so its backslashes are
        // doubled to survive parsing as text. leak is the piece that must be absent afterwards,
        // cut short so that a partly masked secret is noticed too.
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QString>("leak");
        QTest::newRow("plain") << QByteArray("rejected credentials admin:S3cr3t-pw")
                               << QStringLiteral("S3cr3t");
        QTest::newRow("user name") << QByteArray("no such user admin") << QStringLiteral("admin");
        QTest::newRow("JSON escapes")
            << QByteArray(R"(rejected \\u0053\\u0033\\u0063\\u0072\\u0033\\u0074-pw)")
            << QStringLiteral("\\u0053\\u0033");
        QTest::newRow("partly escaped")
            << QByteArray(R"(rejected S3cr\\u0033t-pw)") << QStringLiteral("S3cr");
        // Mixes hex digits in lower and upper case and escapes a digit that needs no escaping, so
        // comparing with one standard encoding would not find it.
        QTest::newRow("percent-encoded")
            << QByteArray("rejected admin%3aS%33cr3t%2Dpw") << QStringLiteral("cr3t");
        // Four base64 characters stand for three bytes. The first 12 cover the user name, the
        // colon and three characters of the password; in the next row the first 8 cover six
        // characters of the password.
        QTest::newRow("basic authorization")
            << QByteArray("rejected Basic ") + QByteArray("admin:S3cr3t-pw").toBase64()
            << QString::fromLatin1(QByteArray("admin:S3cr3t-pw").toBase64().left(12));
        QTest::newRow("password in base64")
            << QByteArray("rejected ") + QByteArray("S3cr3t-pw").toBase64()
            << QString::fromLatin1(QByteArray("S3cr3t-pw").toBase64().left(8));
    }

    // The capture is set up before server and engine, so it sees the whole run.
    void credentialsNeverReachTheLog()
    {
        QFETCH(QByteArray, reason);
        QFETCH(QString, leak);
        LogCapture log;
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&reason](const RecordedRequest &) {
            return ScriptedResponse::json(400, R"({"error":"bad_request","reason":")" + reason + R"("})");
        });
        SyncEngine::Options options;
        options.firstRetryMs = 60'000;
        EngineOnServer sync(server, options, QStringLiteral("admin"), QStringLiteral("S3cr3t-pw"));
        SyncEngine &engine = sync.engine;
        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.requestRun();
        QVERIFY(finished.wait(10'000));
        const QString all = log.lines.join(QLatin1Char('\n'));
        // The mark proves that the reason was logged in masked form; otherwise the next check
        // would also pass on a log that says nothing.
        QVERIFY2(all.contains(QStringLiteral("[redacted]")), qPrintable(all));
        QVERIFY2(!all.contains(leak, Qt::CaseInsensitive), qPrintable(all));
        // The same text can reach the user through lastError, so it has to be masked there as
        // well.
        QVERIFY(engine.lastError());
        QVERIFY2(!engine.lastError()->description.contains(leak, Qt::CaseInsensitive),
                 qPrintable(engine.lastError()->description));
    }

    // The app's engine: address and user name from the preferences, the
    // password from the keyring; it runs at start and again after a save.
    void settingsDriveTheEngine()
    {
        TestEnvironment env;
        FakeSecretStore keyring;
        env.services.provide<SecretStore>(&keyring);
        SyncServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(server.prepare());
        // The password has to be in the keyring before start(), since the first run already signs
        // in with it.
        keyring.secrets.insert(QString::fromLatin1(SyncSettings::PasswordKey),
                               QLatin1String(SyncServerProcess::UserPassword));
        env.services.get<SyncSettings>()->setServer(server.address(),
                                                    QLatin1String(SyncServerProcess::UserName));

        ObjectContext *context = env.context();
        SyncEngine engine(context, env.services.get<SyncSettings>(), &env.syncEvents, &env.network());
        SyncEngine::Options options;
        // A short pause between a save and its run keeps the test quick.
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
        // No requestRun() here: the save alone has to bring about this run.
        QVERIFY(finished.wait(30'000));
        QVERIFY(finished.last().first().toBool());
        QTRY_COMPARE(server.documents().size(), 1);

        // A new password reaches the next run without a restart.
        keyring.secrets.insert(QString::fromLatin1(SyncSettings::PasswordKey), QStringLiteral("not it"));
        // The secret was put straight into the fake keyring, so the settings have to be told of
        // the change by hand. The run that follows is refused by the server, which turns the
        // status from Available to Restricted.
        env.services.get<SyncSettings>()->passwordChanged();
        QVERIFY(finished.wait(30'000));
        QCOMPARE(finished.last().first().toBool(), false);
        QCOMPARE(engine.accountStatus(), SyncAccountStatus::Restricted);
        for (const QString &line : std::as_const(env.log.lines))
            QVERIFY2(!line.contains(QLatin1String(SyncServerProcess::UserPassword)), qPrintable(line));

        env.services.get<SyncSettings>()->setServer(QString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncSchedule)
#include "tst_syncschedule.moc"
