// The sync engine against the real CouchDB-compatible test server.
#include "fakes/testenvironment.h"
#include "store/bookfetchmodel.h"
#include "store/sqlitestore.h"
#include "store/syncrecord.h"
#include "syncdevice.h"

#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Asks the store itself rather than the engine, so a test sees which changes are still recorded as
// unsent, whatever the last run reported. An empty list after a sync is how the tests tell that
// everything was delivered.
QList<SyncRow> pendingRows(SyncDevice &device)
{
    QList<SyncRow> rows;
    device.controller->container().store()->sync().pendingSyncRows(0, 100'000, rows);
    return rows;
}

// A book document as another device would have written it.
QJsonObject bookDocument(const QString &id, const QString &title, qint64 time = 1'700'000'000'000)
{
    // There is no _rev, so an ordinary _bulk_docs request stores this as a new document; tests
    // that build branches insert the revision themselves. The times object covers the title alone,
    // and a test that adds other fields with times of their own replaces it whole.
    return QJsonObject{{QStringLiteral("_id"), id},
                       {QStringLiteral("type"), QStringLiteral("TMBook")},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("bookID"), 7},
                       {QStringLiteral("times"), QJsonObject{{QStringLiteral("title"), time}}}};
}

// Upper case without braces is the form SyncDocument::idText() gives for a book's id.
// killedDuringImportResumes() compares the two as plain strings, so a change of form here would
// make equal ids look different.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

const QString FeedRequest = QStringLiteral("GET /tomely/_changes?feed=longpoll");

// Live-feed requests the server holds open now, and the most it held at
// once (with --log and --log-ends).
struct OpenFeeds
{
    int now = 0;
    int most = 0;
};
// Live-feed requests the server was sent.
int feedPolls(const QStringList &lines)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [](const QString &line) { return line.startsWith(FeedRequest); }));
}

OpenFeeds openFeeds(const QStringList &lines)
{
    OpenFeeds feeds;
    for (const QString &line : lines) {
        if (line.startsWith(FeedRequest))
            feeds.most = std::max(feeds.most, ++feeds.now);
        else if (line.startsWith(QStringLiteral("closed ") + FeedRequest))
            --feeds.now;
    }
    return feeds;
}

// Passes connections on to the sync server; while `stallPolls` is set, the
// answer to a long poll never comes back (a dead connection, a proxy that
// holds it), heartbeats included.
class StallingProxy : public QObject
{
public:
    explicit StallingProxy(quint16 upstreamPort)
        : m_upstreamPort(upstreamPort)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(client);
                auto stalled = std::make_shared<bool>(false);
                upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
                connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, stalled] {
                    const QByteArray data = client->readAll();
                    if (stallPolls && data.contains("feed=longpoll") && !*stalled) {
                        *stalled = true;
                        ++stalledPolls;
                    }
                    upstream->write(data);
                });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream, stalled] {
                    const QByteArray data = upstream->readAll();
                    if (!*stalled)
                        client->write(data);
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                // A stalled poll's connection stays open, silent, as a dead one does.
                connect(upstream, &QTcpSocket::disconnected, client, [client, stalled] {
                    if (!*stalled)
                        client->disconnectFromHost();
                });
            }
        });
    }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/tomely").arg(m_server.serverPort());
    }

    bool stallPolls = false;
    int stalledPolls = 0;

private:
    QTcpServer m_server;
    quint16 m_upstreamPort;
};

} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function. If a check fails here, the test function is
    // not run, so the tests can take a started and prepared server for granted.
    void init()
    {
        m_server = std::make_unique<SyncServerProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
        QVERIFY2(m_server->prepare(), qPrintable(m_server->errorText()));
    }

    // Runs after a failed test too. The devices are local to the test functions, so they are gone
    // before their server is.
    void cleanup() { m_server.reset(); }

    void twoDevicesConverge()
    {
        LogCapture log;
        SyncDevice a(m_server->address());
        SyncDevice b(m_server->address());
        for (const char *title : {"X", "Y", "Z", "W"})
            a.add(QString::fromLatin1(title));
        b.add(QStringLiteral("V"));
        QVERIFY(!a.context()->save());
        QVERIFY(!b.context()->save());
        QVERIFY(a.sync());
        QVERIFY(b.sync());
        QVERIFY(a.sync());
        QCOMPARE(a.context()->books().size(), 5);
        QCOMPARE(b.library(), a.library());

        // The grid and an open detail screen on B follow what arrives.
        BookFetchModel grid(b.context());
        TMBook *xOnB = b.book(QStringLiteral("X"));
        QSignalSpy xChanged(xOnB, &TMBook::changed);

        // Both devices work without syncing in between.
        a.book(QStringLiteral("X"))->setText(TMBook::Title, QStringLiteral("X by A"));
        b.book(QStringLiteral("X"))->setText(TMBook::Summary, QStringLiteral("summary by B"));
        a.context()->deleteBook(a.book(QStringLiteral("Y")));
        b.book(QStringLiteral("Y"))->setText(TMBook::Themes, QStringLiteral("themes by B"));
        b.context()->deleteBook(b.book(QStringLiteral("Z")));
        a.book(QStringLiteral("V"))->setText(TMBook::Quotes, QStringLiteral("quotes by A"));
        b.book(QStringLiteral("V"))->setText(TMBook::Characters, QStringLiteral("characters by B"));
        a.book(QStringLiteral("W"))->setText(TMBook::Notes, QStringLiteral("notes by A"));
        a.add(QStringLiteral("U"));
        QVERIFY(!a.context()->save());
        // Added and deleted before it ever reached the server.
        a.add(QStringLiteral("Brief"));
        QVERIFY(!a.context()->save());
        a.context()->deleteBook(a.book(QStringLiteral("Brief")));
        QVERIFY(!a.context()->save());
        QTest::qWait(5); // B's note is the later one
        b.book(QStringLiteral("W"))->setText(TMBook::Notes, QStringLiteral("notes by B"));
        QVERIFY(!b.context()->save());

        QVERIFY(a.sync());
        QVERIFY(b.sync());
        QVERIFY(a.sync());
        QVERIFY(b.sync());

        QCOMPARE(b.library(), a.library());
        QCOMPARE(a.context()->books().size(), 5);
        TMBook *x = a.book(QStringLiteral("X by A"));
        QVERIFY(x);
        QCOMPARE(x->text(TMBook::Summary), QStringLiteral("summary by B"));
        // B's edit came after A's deletion: the book stays, on both.
        QCOMPARE(a.book(QStringLiteral("Y"))->text(TMBook::Themes), QStringLiteral("themes by B"));
        QVERIFY(!a.book(QStringLiteral("Z")));
        QCOMPARE(a.book(QStringLiteral("W"))->text(TMBook::Notes), QStringLiteral("notes by B"));
        TMBook *v = b.book(QStringLiteral("V"));
        QCOMPARE(v->text(TMBook::Quotes), QStringLiteral("quotes by A"));
        QCOMPARE(v->text(TMBook::Characters), QStringLiteral("characters by B"));
        QVERIFY(b.book(QStringLiteral("U")));

        QCOMPARE(grid.count(), 5);
        QVERIFY(xChanged.count() > 0);
        QCOMPARE(xOnB->title(), QStringLiteral("X by A"));

        // Nothing waits to be sent, the stored library is what is shown, and
        // the server holds the same books without open conflicts.
        QVERIFY(pendingRows(a).isEmpty());
        QVERIFY(pendingRows(b).isEmpty());
        const auto shownOnA = a.library();
        a.open();
        QCOMPARE(a.library(), shownOnA);
        const auto docs = m_server->documents();
        QCOMPARE(docs.size(), 5);
        for (const QJsonObject &doc : docs)
            QVERIFY2(!doc.contains(QStringLiteral("_conflicts")),
                     qPrintable(doc.value(QStringLiteral("_id")).toString()));
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(QStringLiteral(" failed: ")), qPrintable(line));
    }

    // Change times follow what a device has seen: an edit made after
    // seeing another's wins everywhere, whichever clock runs ahead.
    void laterEditWinsWhateverTheClocks_data()
    {
        QTest::addColumn<qint64>("skew");
        QTest::newRow("60 s") << qint64(60'000);
        QTest::newRow("1 h") << qint64(3'600'000);
    }

    void laterEditWinsWhateverTheClocks()
    {
        QFETCH(qint64, skew);
        SyncDevice ahead(m_server->address());
        SyncDevice real(m_server->address());
        SyncDevice behind(m_server->address());
        ahead.clockOffsetMs = skew;
        behind.clockOffsetMs = -skew;
        ahead.add(QStringLiteral("Book"))->setText(TMBook::Summary, QStringLiteral("by ahead"));
        QVERIFY(!ahead.context()->save());
        QVERIFY(ahead.sync());

        // Each edits after seeing the one before.
        for (SyncDevice *device : {&real, &behind, &ahead, &behind}) {
            QVERIFY(device->sync());
            const QString text = QStringLiteral("by %1").arg(device == &real     ? "real"
                                                             : device == &behind ? "behind"
                                                                                 : "ahead again");
            device->book(QStringLiteral("Book"))->setText(TMBook::Summary, text);
            QVERIFY(!device->context()->save());
            QVERIFY(device->sync());
            for (SyncDevice *other : {&ahead, &real, &behind}) {
                QVERIFY(other->sync());
                QCOMPARE(other->book(QStringLiteral("Book"))->text(TMBook::Summary), text);
            }
        }
    }

    // Of a deletion and an edit, the later one wins, whichever reaches the
    // server first; an edit that wins brings the book back everywhere and
    // tells the device that removed it.
    void laterOfDeletionAndEditWins_data()
    {
        QTest::addColumn<bool>("deletionFirst"); // reaches the server first
        QTest::addColumn<qint64>("deleterAheadMs");
        QTest::addColumn<bool>("thirdSeesDeletion"); // syncs between the deletion and the edit
        QTest::addColumn<bool>("kept");
        QTest::newRow("later edit, sent after the deletion") << true << qint64(-60'000) << false << true;
        QTest::newRow("later edit, sent after the deletion a third device applied")
            << true << qint64(-60'000) << true << true;
        QTest::newRow("later edit, sent before the deletion") << false << qint64(-60'000) << false << true;
        QTest::newRow("later deletion, sent after the edit") << false << qint64(60'000) << false << false;
        QTest::newRow("later deletion, sent before the edit") << true << qint64(60'000) << false << false;
        QTest::newRow("later deletion, sent before the edit, a third device applied it")
            << true << qint64(60'000) << true << false;
    }

    void laterOfDeletionAndEditWins()
    {
        QFETCH(bool, deletionFirst);
        QFETCH(qint64, deleterAheadMs);
        QFETCH(bool, thirdSeesDeletion);
        QFETCH(bool, kept);
        SyncDevice deleter(m_server->address());
        SyncDevice editor(m_server->address());
        SyncDevice third(m_server->address());
        deleter.clockOffsetMs = deleterAheadMs;
        QHash<const SyncDevice *, int> toldKept;
        for (SyncDevice *device : {&deleter, &editor, &third}) {
            connect(&device->events, &SyncEventCenter::eventChanged, this,
                    [&toldKept, device](const SyncEvent &event) { toldKept[device] += event.keptBooks; });
        }
        editor.add(QStringLiteral("Book"))->setText(TMBook::Notes, QStringLiteral("notes"));
        QVERIFY(!editor.context()->save());
        for (SyncDevice *device : {&editor, &deleter, &third})
            QVERIFY(device->sync());

        // Both work offline.
        deleter.context()->deleteBook(deleter.book(QStringLiteral("Book")));
        QVERIFY(!deleter.context()->save());
        editor.book(QStringLiteral("Book"))->setText(TMBook::Summary, QStringLiteral("summary"));
        QVERIFY(!editor.context()->save());
        if (deletionFirst) {
            QVERIFY(deleter.sync());
            if (thirdSeesDeletion) {
                QVERIFY(third.sync());
                QVERIFY(!third.book(QStringLiteral("Book")));
            }
            QVERIFY(editor.sync());
        } else {
            QVERIFY(editor.sync());
            QVERIFY(deleter.sync());
        }
        for (SyncDevice *device : {&third, &deleter, &editor, &third})
            QVERIFY(device->sync());

        for (SyncDevice *device : {&deleter, &editor, &third}) {
            TMBook *book = device->book(QStringLiteral("Book"));
            QCOMPARE(bool(book), kept);
            if (kept) {
                QCOMPARE(book->text(TMBook::Summary), QStringLiteral("summary"));
                QCOMPARE(book->text(TMBook::Notes), QStringLiteral("notes"));
            }
            QVERIFY(pendingRows(*device).isEmpty());
        }
        QCOMPARE(m_server->documents().size(), kept ? 1 : 0);
        QCOMPARE(editor.library(), deleter.library());
        QCOMPARE(third.library(), deleter.library());
        // Each device that had lost the book learns why it is back, once;
        // the one that never lost it is not told.
        QCOMPARE(toldKept.value(&deleter), kept ? 1 : 0);
        QCOMPARE(toldKept.value(&third), kept && thirdSeesDeletion ? 1 : 0);
        QCOMPARE(toldKept.value(&editor), 0);
    }

    void conflictingRevisionsAreMerged()
    {
        // Two branches of one book, as a multi-master server produces them:
        // each device generated a different answer.
        const QString id = newId();
        QJsonObject base = bookDocument(id, QStringLiteral("Base"));
        QJsonObject left = base;
        left.insert(QStringLiteral("_rev"), QStringLiteral("2-bbbb"));
        left.insert(
            QStringLiteral("_revisions"),
            QJsonObject{{QStringLiteral("start"), 2},
                        {QStringLiteral("ids"), QJsonArray{QStringLiteral("bbbb"), QStringLiteral("aaaa")}}});
        left.insert(QStringLiteral("summary"), QStringLiteral("left summary"));
        left.insert(QStringLiteral("times"),
                    QJsonObject{{QStringLiteral("title"), 1000}, {QStringLiteral("summary"), 2000}});
        QJsonObject right = base;
        right.insert(QStringLiteral("_rev"), QStringLiteral("2-cccc"));
        right.insert(
            QStringLiteral("_revisions"),
            QJsonObject{{QStringLiteral("start"), 2},
                        {QStringLiteral("ids"), QJsonArray{QStringLiteral("cccc"), QStringLiteral("aaaa")}}});
        right.insert(QStringLiteral("themes"), QStringLiteral("right themes"));
        right.insert(QStringLiteral("times"),
                     QJsonObject{{QStringLiteral("title"), 1000}, {QStringLiteral("themes"), 3000}});
        // A second book deleted on one branch and changed on the other: the
        // deletion wins.
        const QString goneId = newId();
        const QJsonObject deletedBranch{
            {QStringLiteral("_id"), goneId},
            {QStringLiteral("_rev"), QStringLiteral("2-dddd")},
            {QStringLiteral("_revisions"),
             QJsonObject{
                 {QStringLiteral("start"), 2},
                 {QStringLiteral("ids"), QJsonArray{QStringLiteral("dddd"), QStringLiteral("aaaa")}}}},
            {QStringLiteral("_deleted"), true},
            {QStringLiteral("type"), QStringLiteral("TMBook")}};
        QJsonObject changedBranch = bookDocument(goneId, QStringLiteral("Gone"));
        changedBranch.insert(QStringLiteral("_rev"), QStringLiteral("2-eeee"));
        changedBranch.insert(
            QStringLiteral("_revisions"),
            QJsonObject{{QStringLiteral("start"), 2},
                        {QStringLiteral("ids"), QJsonArray{QStringLiteral("eeee"), QStringLiteral("aaaa")}}});
        changedBranch.insert(QStringLiteral("notes"), QStringLiteral("changed meanwhile"));
        const auto put = m_server->request(
            "POST", QStringLiteral("/tomely/_bulk_docs"),
            QJsonDocument(QJsonObject{
                {QStringLiteral("new_edits"), false},
                {QStringLiteral("docs"), QJsonArray{left, right, deletedBranch, changedBranch}}}));
        QCOMPARE(put.status, 201);
        QVERIFY(m_server->documents().value(id).contains(QStringLiteral("_conflicts")));

        SyncDevice device(m_server->address());
        QList<SyncEvent> events;
        QObject guard;
        QObject::connect(&device.events, &SyncEventCenter::eventChanged, &guard,
                         [&events](const SyncEvent &e) { events.append(e); });
        QVERIFY(device.sync());
        // Each phase reports its start, then its end.
        QCOMPARE(events.size(), 6);
        for (int i = 0; i < 6; ++i) {
            const SyncEvent &e = events[i];
            QCOMPARE(e.type, i / 2);
            QVERIFY(e.startDate.isValid());
            QCOMPARE(e.endDate.isValid(), i % 2 == 1);
            QCOMPARE(e.succeeded, i % 2 == 1);
            QVERIFY(!e.error);
        }
        TMBook *book = device.book(QStringLiteral("Base"));
        QVERIFY(book);
        QCOMPARE(book->text(TMBook::Summary), QStringLiteral("left summary"));
        QCOMPARE(book->text(TMBook::Themes), QStringLiteral("right themes"));

        const QJsonObject onServer = m_server->documents().value(id);
        QVERIFY(!onServer.contains(QStringLiteral("_conflicts")));
        QCOMPARE(onServer.value(QStringLiteral("summary")).toString(), QStringLiteral("left summary"));
        QCOMPARE(onServer.value(QStringLiteral("themes")).toString(), QStringLiteral("right themes"));

        QVERIFY(!device.book(QStringLiteral("Gone")));
        QVERIFY(!m_server->documents().contains(goneId));
        QCOMPARE(m_server->request("GET", QStringLiteral("/tomely/") + goneId).status, 404);
    }

    // Documents that do not fit the expected form must be logged and passed over, without stopping
    // the import of the others or changing them on the server.
    void badDocumentsAreSkipped()
    {
        const QString good1 = newId(), good2 = newId();
        QJsonObject unexpected = bookDocument(newId(), QStringLiteral("Unexpected"));
        unexpected.insert(QStringLiteral("rating"), 5);
        QJsonObject noType = bookDocument(newId(), QStringLiteral("No type"));
        noType.remove(QStringLiteral("type"));
        QJsonObject otherType = bookDocument(newId(), QStringLiteral("Other type"));
        otherType.insert(QStringLiteral("type"), QStringLiteral("Shelf"));
        // The empty title is a placeholder. The next line puts a number there, which gives the
        // right key with the wrong JSON type; textBookID does the reverse with text in place of a
        // number.
        QJsonObject numberTitle = bookDocument(newId(), QString());
        numberTitle.insert(QStringLiteral("title"), 42);
        QJsonObject noTimes = bookDocument(newId(), QStringLiteral("No times"));
        noTimes.remove(QStringLiteral("times"));
        QJsonObject textBookID = bookDocument(newId(), QStringLiteral("Text bookID"));
        textBookID.insert(QStringLiteral("bookID"), QStringLiteral("7"));
        const QJsonObject notUuid = bookDocument(QStringLiteral("not-a-uuid"), QStringLiteral("Not a UUID"));
        const QList<QJsonObject> bad{unexpected, noType,     otherType, numberTitle,
                                     noTimes,    textBookID, notUuid};

        // The good documents stand at both ends with the bad ones between them, so an import that
        // gave up at the first bad document would not bring in both.
        QJsonArray docs{bookDocument(good1, QStringLiteral("Good 1"))};
        for (const QJsonObject &doc : bad)
            docs.append(doc);
        docs.append(bookDocument(good2, QStringLiteral("Good 2")));
        QCOMPARE(m_server
                     ->request("POST", QStringLiteral("/tomely/_bulk_docs"),
                               QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}))
                     .status,
                 201);

        LogCapture log;
        SyncDevice device(m_server->address());
        QVERIFY(device.sync());
        QCOMPARE(device.context()->books().size(), 2);
        QVERIFY(device.book(QStringLiteral("Good 1")) && device.book(QStringLiteral("Good 2")));
        QCOMPARE(device.book(QStringLiteral("Good 2"))->bookID(), 7);
        for (const QJsonObject &doc : bad) {
            const QString id = doc.value(QStringLiteral("_id")).toString();
            // The message has to name the document's id, so that a skipped record can be found on
            // the server.
            QVERIFY2(log.anyStartsWith(QStringLiteral("Skipped sync record %1: ").arg(id)), qPrintable(id));
        }
        // The checkpoint moved past them: the next run does not read them again.
        const qsizetype logged = log.lines.size();
        QVERIFY(device.sync());
        // An unchanged count means that no skip message was repeated. It also requires a run with
        // nothing to do to log nothing at all.
        QCOMPARE(log.lines.size(), logged);
        // And the server copies were left alone.
        QCOMPARE(m_server->documents()
                     .value(noType.value(QStringLiteral("_id")).toString())
                     .value(QStringLiteral("title"))
                     .toString(),
                 QStringLiteral("No type"));
    }

    void wrongPasswordLeavesLibraryAlone()
    {
        LogCapture log;
        SyncDevice device(m_server->address(), QStringLiteral("wrong password"));
        device.add(QStringLiteral("Mine"));
        QVERIFY(!device.context()->save());

        QList<SyncEvent> events;
        QObject guard;
        QObject::connect(&device.events, &SyncEventCenter::eventChanged, &guard,
                         [&events](const SyncEvent &e) { events.append(e); });
        QSignalSpy finished(device.engine.get(), &SyncEngine::runFinished);
        device.engine->start();
        QVERIFY(finished.wait(30'000));
        QCOMPARE(finished.first().first().toBool(), false);

        QCOMPARE(device.engine->accountStatus(), SyncAccountStatus::Restricted);
        std::optional<SyncAccountStatus> asked;
        device.events.account()->requestStatus([&asked](auto status, auto) { asked = status; });
        QTRY_VERIFY(asked.has_value());
        QCOMPARE(*asked, SyncAccountStatus::Restricted);

        QVERIFY(!events.isEmpty());
        const SyncEvent &last = events.last();
        QCOMPARE(last.type, int(SyncEvent::Type::Setup));
        QVERIFY(last.endDate.isValid() && !last.succeeded && last.error);
        QCOMPARE(last.error->code, 401);
        QVERIFY(device.engine->retryDelayMs() > 0);
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(QStringLiteral("wrong password")), qPrintable(line));

        device.engine.reset();
        device.open();
        QCOMPARE(device.context()->books().size(), 1);
        QCOMPARE(pendingRows(device).size(), 1);
        QVERIFY(m_server->documents().isEmpty());
    }

    void missingDatabaseIsCreatedOrExplained()
    {
        // An admin account creates the database on the first run.
        SyncDevice admin(QStringLiteral("http://127.0.0.1:%1/shelf").arg(m_server->port()),
                         QLatin1String(SyncServerProcess::AdminPassword));
        // The name must be set before the first sync, because that is the run in which the
        // database has to be created and the member account may not do it.
        admin.config.userName = QLatin1String(SyncServerProcess::AdminName);
        admin.add(QStringLiteral("First"));
        QVERIFY(!admin.context()->save());
        QVERIFY(admin.sync());
        QCOMPARE(m_server->request("GET", QStringLiteral("/shelf")).status, 200);
        QCOMPARE(m_server->request("GET", QStringLiteral("/shelf/_all_docs"))
                     .json.object()
                     .value(QStringLiteral("total_rows"))
                     .toInt(),
                 1);

        // A member account cannot, and is told why.
        SyncDevice member(QStringLiteral("http://127.0.0.1:%1/elsewhere").arg(m_server->port()));
        QVERIFY(!member.sync());
        QVERIFY(member.engine->lastError());
        // The message must contain the database name, which is the path of the address given
        // above.
        QVERIFY(
            member.engine->lastError()->description.contains(QStringLiteral("“elsewhere” doesn’t exist")));
        // The refused attempt must not have created the database after all.
        QCOMPARE(m_server->request("GET", QStringLiteral("/elsewhere")).status, 404);
    }

    void noServerConfigured()
    {
        QTemporaryDir dir;
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        int loads = 0;
        SyncEventCenter center;
        SyncEngine engine(
            controller.viewContext(),
            [&loads](auto callback) {
                ++loads;
                callback(std::nullopt, std::nullopt);
            },
            &center, nullptr);
        QList<SyncEvent> events;
        QObject guard;
        QObject::connect(&center, &SyncEventCenter::eventChanged, &guard,
                         [&events](const SyncEvent &e) { events.append(e); });
        QSignalSpy finished(&engine, &SyncEngine::runFinished);
        engine.start();
        QVERIFY(finished.wait());
        std::optional<SyncAccountStatus> asked;
        center.account()->requestStatus([&asked](auto status, auto) { asked = status; });
        QTRY_VERIFY(asked.has_value());
        QCOMPARE(*asked, SyncAccountStatus::NoAccount);
        QVERIFY(events.isEmpty());
        QCOMPARE(engine.retryDelayMs(), 0);
    }

    // An upload cut off between batches must keep what was not confirmed, resume by itself, and
    // notice that the server has lost what it had confirmed before.
    void serverStoppedDuringExport()
    {
        // The server from init() was started without the options needed here, so it is replaced.
        // Slowing down _bulk_docs leaves time to stop the server while a batch is under way.
        m_server.reset();
        m_server = std::make_unique<SyncServerProcess>();
        QVERIFY(m_server->start(
            0, {QStringLiteral("--log"), QStringLiteral("--slow"), QStringLiteral("_bulk_docs:400")}));
        QVERIFY(m_server->prepare());
        const quint16 port = m_server->port();

        SyncDevice device(m_server->address());
        SyncEngine::Options options;
        // The 25 books go out as 10, 10 and 5. The first batch is confirmed and the second is
        // interrupted, which leaves 25 - 10 = 15 rows pending below.
        options.pushBatch = 10;
        // Short delays let the engine's own retry happen well within the 30 seconds the test waits
        // for it.
        options.firstRetryMs = 200;
        options.maxRetryMs = 1000;
        device.engine->setOptions(options);
        for (int i = 0; i < 25; ++i)
            device.add(QStringLiteral("Book %1").arg(i));
        QVERIFY(!device.context()->save());

        QSignalSpy finished(device.engine.get(), &SyncEngine::runFinished);
        device.engine->requestRun();
        // The second batch is on its way: the server goes down.
        QVERIFY(m_server->waitForRequest(QStringLiteral("/_bulk_docs"), 2));
        m_server->kill();
        QVERIFY(finished.wait(30'000));
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(device.context()->books().size(), 25);
        QCOMPARE(pendingRows(device).size(), 15);

        // The server comes back empty, as a replaced server would.
        QVERIFY(m_server->start(port));
        QVERIFY(m_server->prepare());
        // Nothing in the test starts this run; it has to come from the engine's retry. Further
        // failed attempts are allowed, but at least one run must follow the first and the latest
        // must have succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2 && finished.last().first().toBool(), 30'000);

        QVERIFY(pendingRows(device).isEmpty());
        const auto docs = m_server->documents();
        // All 25 are expected although 10 of them were no longer pending. Sending just the 15
        // pending rows would leave the new server incomplete.
        QCOMPARE(docs.size(), 25);
        QSet<QString> titles;
        for (const QJsonObject &doc : docs)
            titles.insert(doc.value(QStringLiteral("title")).toString());
        // Different titles rule out that one book was uploaded twice in place of another.
        QCOMPARE(titles.size(), 25);
        QVERIFY(titles.contains(QStringLiteral("Book 0")) && titles.contains(QStringLiteral("Book 24")));

        SyncDevice other(m_server->address());
        QVERIFY(other.sync());
        QCOMPARE(other.library(), device.library());
    }

    // The database is replaced between runs without any request failing
    // (this server then answers as an empty one would): the periodic run
    // notices that the server lacks this device's session and sends it
    // everything again, also after runs that only read this device's own
    // exports back.
    void silentlyReplacedDatabaseGetsEverythingAgain()
    {
        SyncDevice device(m_server->address());
        SyncEngine::Options options;
        options.liveChanges = false;
        options.periodMs = 300;
        device.engine->setOptions(options);
        for (int i = 0; i < 3; ++i)
            device.add(QStringLiteral("Book %1").arg(i));
        QVERIFY(!device.context()->save());
        QVERIFY(device.sync());
        device.book(QStringLiteral("Book 1"))->setText(TMBook::Notes, QStringLiteral("changed"));
        QVERIFY(!device.context()->save());
        QVERIFY(device.sync());
        QVERIFY(device.sync()); // reads its own export back
        QCOMPARE(m_server->documents().size(), 3);

        QCOMPARE(m_server->request("DELETE", QStringLiteral("/tomely")).status, 200);
        QVERIFY(m_server->prepare());
        device.engine->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->documents().size(), 3, 20'000);
        device.engine->stop();

        SyncDevice other(m_server->address());
        QVERIFY(other.sync());
        QCOMPARE(other.library(), device.library());
        QCOMPARE(other.book(QStringLiteral("Book 1"))->text(TMBook::Notes), QStringLiteral("changed"));
    }

    // The import runs in a separate process so that it can be killed for real. What was saved
    // before that must stay usable, and a second run must complete the library without losing or
    // doubling a book.
    void killedDuringImportResumes()
    {
        m_server.reset();
        m_server = std::make_unique<SyncServerProcess>();
        QVERIFY(m_server->start(0, {QStringLiteral("--slow"), QStringLiteral("_bulk_get:250")}));
        QVERIFY(m_server->prepare());
        QJsonArray docs;
        QSet<QString> ids;
        for (int i = 0; i < 200; ++i) {
            const QString id = newId();
            ids.insert(id);
            docs.append(bookDocument(id, QStringLiteral("Book %1").arg(i)));
        }
        QCOMPARE(m_server
                     ->request("POST", QStringLiteral("/tomely/_bulk_docs"),
                               QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}))
                     .status,
                 201);

        QTemporaryDir dir;
        auto runAgent = [&](QProcess &agent) {
            // Errors go straight to the test's own output, which leaves standard output to the
            // progress messages read below.
            agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            agent.start(QStringLiteral(TOMELY_SYNC_AGENT),
                        {dir.path(), m_server->address(), QLatin1String(SyncServerProcess::UserName),
                         QLatin1String(SyncServerProcess::UserPassword), QStringLiteral("20")});
            return agent.waitForStarted();
        };
        {
            QProcess agent;
            QVERIFY(runAgent(agent));
            QByteArray output;
            // The condition is evaluated again and again, and each time it appends what has
            // arrived since. Counting over the whole text also finds a word that came in two
            // pieces.
            QTRY_VERIFY_WITH_TIMEOUT((output += agent.readAllStandardOutput()).count("saved") >= 2, 30'000);
            agent.kill(); // the app dies in the middle of the import
            // The process must be gone before the test opens the same database file.
            agent.waitForFinished();
        }
        {
            PersistenceController afterKill(dir.path() + QStringLiteral("/Tomely.sqlite"));
            const qsizetype kept = afterKill.viewContext()->books().size();
            // At least the two saves seen above must have survived, 2 x 20 = 40 books. With all
            // 200 present the kill would have come too late, and the second run would have nothing
            // to resume.
            QVERIFY2(kept >= 40 && kept < 200, qPrintable(QString::number(kept)));
        }
        {
            QProcess agent;
            // Started with the same directory and arguments, so it continues from the database the
            // killed process left. This time it has to finish by itself.
            QVERIFY(runAgent(agent));
            QVERIFY(agent.waitForFinished(60'000));
            QCOMPARE(agent.exitCode(), 0);
        }
        PersistenceController resumed(dir.path() + QStringLiteral("/Tomely.sqlite"));
        QSet<QString> local;
        for (TMBook *book : resumed.viewContext()->books())
            local.insert(SyncDocument::idText(book->id()));
        // Both checks are needed: the count would reveal duplicates, which a set hides, and the
        // set would reveal a wrong id among 200 books.
        QCOMPARE(resumed.viewContext()->books().size(), 200);
        QCOMPARE(local, ids);
    }

    // Between runs a started engine listens on the server's changes feed:
    // another device's change arrives without a run being asked for, our
    // own exports coming back bring no run, an idle poll is replaced, and
    // the server never holds more than one poll open. The feed closes when
    // the network goes, when the server settings change and when the
    // engine ends.
    void liveChanges()
    {
        restartServer({QStringLiteral("--log"), QStringLiteral("--log-ends")});
        SyncDevice a(m_server->address());
        SyncDevice b(m_server->address());
        SyncEngine::Options options;
        options.saveDebounceMs = 50;
        options.localServerIgnoresNetwork = false; // as a server elsewhere
        a.engine->setOptions(options);
        QSignalSpy finished(a.engine.get(), &SyncEngine::runFinished);
        a.engine->start();
        const auto listening = [&] {
            return a.engine->isListening() && openFeeds(m_server->requestLines()).now == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30'000);
        QCOMPARE(finished.size(), 1);

        // A book and then a change of it, made on B.
        b.add(QStringLiteral("From B"));
        QVERIFY(!b.context()->save());
        QVERIFY(b.sync());
        QTRY_VERIFY_WITH_TIMEOUT(a.book(QStringLiteral("From B")), 30'000);
        b.book(QStringLiteral("From B"))->setText(TMBook::Summary, QStringLiteral("summary by B"));
        QVERIFY(!b.context()->save());
        QVERIFY(b.sync());
        QTRY_COMPARE_WITH_TIMEOUT(a.book(QStringLiteral("From B"))->text(TMBook::Summary),
                                  QStringLiteral("summary by B"), 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30'000);

        // A's own change goes out in one run. Its first poll after that run
        // starts before the change and so brings it back at once: that is no
        // news, and the next poll follows without another run.
        const int runs = int(finished.size());
        const int polls = feedPolls(m_server->requestLines());
        a.book(QStringLiteral("From B"))->setText(TMBook::Notes, QStringLiteral("notes by A"));
        QVERIFY(!a.context()->save());
        QTRY_VERIFY_WITH_TIMEOUT(feedPolls(m_server->requestLines()) >= polls + 2 && listening(), 30'000);
        QCOMPARE(int(finished.size()), runs + 1);
        QVERIFY(finished.last().first().toBool());
        QVERIFY(b.sync());
        QCOMPARE(b.book(QStringLiteral("From B"))->text(TMBook::Notes), QStringLiteral("notes by A"));

        // No network: the poll ends and none follows; its return brings a run
        // that catches up, then the feed again.
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30'000);
        a.engine->setNetworkAvailable(false);
        QVERIFY(!a.engine->isListening());
        QTRY_COMPARE_WITH_TIMEOUT(openFeeds(m_server->requestLines()).now, 0, 30'000);
        const int opened = feedPolls(m_server->requestLines());
        b.add(QStringLiteral("While offline"));
        QVERIFY(!b.context()->save());
        QVERIFY(b.sync());
        QVERIFY(!a.book(QStringLiteral("While offline")));
        QVERIFY(!a.engine->isListening());
        QCOMPARE(feedPolls(m_server->requestLines()), opened);
        a.engine->setNetworkAvailable(true);
        QTRY_VERIFY_WITH_TIMEOUT(a.book(QStringLiteral("While offline")), 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(a.engine->isListening(), 30'000);

        // The server settings change: the poll ends; with no server set up
        // none follows; a server again, and the feed is back.
        a.configured = false;
        a.engine->configurationChanged();
        QVERIFY(!a.engine->isListening());
        QTRY_COMPARE_WITH_TIMEOUT(a.engine->accountStatus(), SyncAccountStatus::NoAccount, 30'000);
        QVERIFY(!a.engine->isListening());
        a.configured = true;
        a.engine->configurationChanged();
        QTRY_VERIFY_WITH_TIMEOUT(a.engine->isListening(), 30'000);

        // The engine ends (as when the app quits): so does its poll.
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30'000);
        a.engine.reset();
        QTRY_COMPARE_WITH_TIMEOUT(openFeeds(m_server->requestLines()).now, 0, 30'000);
        QCOMPARE(openFeeds(m_server->requestLines()).most, 1);
    }

    // A poll the server holds past its timeout (this one never ends an idle
    // poll) is replaced by a new one, quietly: no run, no failure.
    void idlePollIsReplaced()
    {
        restartServer({QStringLiteral("--log")});
        SyncDevice a(m_server->address());
        SyncEngine::Options options;
        options.feedTimeoutMs = 200;
        options.feedHeartbeatMs = 50;
        a.engine->setOptions(options);
        QSignalSpy finished(a.engine.get(), &SyncEngine::runFinished);
        a.engine->start();
        QVERIFY(m_server->waitForRequest(FeedRequest, 3));
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().toBool());
        const QString poll = m_server->requestLines().filter(FeedRequest).first();
        QVERIFY2(poll.contains(QStringLiteral("heartbeat=50")) &&
                     poll.contains(QStringLiteral("timeout=200")) && poll.contains(QStringLiteral("since=")),
                 qPrintable(poll));
    }

    // A feed the server refuses hands over to the schedule: each failure
    // asks for a run (which catches up), and the feed is tried again after a
    // growing wait, never in a tight loop.
    void failingFeedFallsBackToRuns()
    {
        restartServer({QStringLiteral("--log"), QStringLiteral("--fail-feed"), QStringLiteral("500")});
        SyncDevice a(m_server->address());
        SyncDevice b(m_server->address());
        SyncEngine::Options options;
        options.firstRetryMs = 200;
        options.maxRetryMs = 400;
        a.engine->setOptions(options);
        QElapsedTimer elapsed;
        elapsed.start();
        a.engine->start();
        QVERIFY(m_server->waitForRequest(FeedRequest, 2));

        b.add(QStringLiteral("From B"));
        QVERIFY(!b.context()->save());
        QVERIFY(b.sync());
        QTRY_VERIFY_WITH_TIMEOUT(a.book(QStringLiteral("From B")), 30'000);
        QVERIFY(m_server->waitForRequest(FeedRequest, 4));
        const qint64 ms = elapsed.elapsed();
        const qsizetype polls = m_server->requestLines().filter(FeedRequest).size();
        // 200, 400, 400, ... ms between polls after the first two.
        QVERIFY2(polls <= 2 + ms / 200, qPrintable(QStringLiteral("%1 polls in %2 ms").arg(polls).arg(ms)));
        QVERIFY(a.engine->retryDelayMs() == 0); // the runs themselves succeed
    }

    // With the feed open, a save goes out at once and alone: the feed has
    // brought everything of others, so the run only sends. Saves made while
    // a run is under way go together in the next.
    void saveWhileListeningOnlySends()
    {
        restartServer({QStringLiteral("--log")});
        SyncDevice a(m_server->address());
        SyncDevice b(m_server->address());
        a.add(QStringLiteral("Book"));
        QVERIFY(!a.context()->save());
        a.engine->start();
        QTRY_VERIFY_WITH_TIMEOUT(a.engine->isListening(), 30'000);
        QVERIFY(b.sync());

        qsizetype seen = m_server->requestLines().size();
        a.book(QStringLiteral("Book"))->setText(TMBook::Notes, QStringLiteral("notes"));
        QVERIFY(!a.context()->save());
        const QString push = QStringLiteral("POST /tomely/_bulk_docs");
        QVERIFY(m_server->waitForRequest(push, int(m_server->requestLines().filter(push).size()) + 1));
        QTRY_VERIFY_WITH_TIMEOUT(!a.engine->isRunning() && a.engine->isListening(), 30'000);
        const QStringList sent = m_server->requestLines().mid(seen);
        QVERIFY2(sent.filter(QStringLiteral("feed=normal")).isEmpty(), qPrintable(sent.join(u'\n')));
        QCOMPARE(sent.filter(QStringLiteral("_bulk_docs")).size(), 1);
        QVERIFY(b.sync());
        QCOMPARE(b.book(QStringLiteral("Book"))->text(TMBook::Notes), QStringLiteral("notes"));

        // A burst of saves.
        seen = m_server->requestLines().size();
        for (int i = 0; i < 20; ++i) {
            a.book(QStringLiteral("Book"))->setText(TMBook::Summary, QStringLiteral("summary %1").arg(i));
            QVERIFY(!a.context()->save());
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!a.engine->isRunning() && a.engine->isListening(), 30'000);
        QVERIFY(m_server->requestLines().mid(seen).filter(QStringLiteral("_bulk_docs")).size() < 10);
        QVERIFY(b.sync());
        QCOMPARE(b.book(QStringLiteral("Book"))->text(TMBook::Summary), QStringLiteral("summary 19"));
    }

    // A poll that hears no heartbeat for two intervals is dead: it ends, a
    // run catches up and the next poll follows, so changes keep arriving
    // when every poll dies on the way.
    void silentPollIsGivenUp()
    {
        StallingProxy proxy(m_server->port());
        proxy.stallPolls = true;
        SyncDevice a(proxy.address());
        SyncDevice b(m_server->address());
        SyncEngine::Options options;
        options.feedHeartbeatMs = 200;
        options.firstRetryMs = 200;
        a.engine->setOptions(options);
        a.engine->start();
        QTRY_VERIFY_WITH_TIMEOUT(a.engine->isListening(), 30'000);
        for (const QString &title : {QStringLiteral("First"), QStringLiteral("Second")}) {
            b.add(title);
            QVERIFY(!b.context()->save());
            QVERIFY(b.sync());
            // Well before the server would end an idle poll (60 s).
            QTRY_VERIFY_WITH_TIMEOUT(a.book(title), 20'000);
        }
        QVERIFY(proxy.stalledPolls >= 2);
        QCOMPARE(a.engine->retryDelayMs(), 0); // the runs themselves succeed
    }

    // A server on this machine is reached whatever the network reading
    // says: with only loopback the reading is "offline".
    void serverOnThisMachineIgnoresTheNetworkReading()
    {
        SyncDevice a(m_server->address());
        SyncDevice b(m_server->address());
        a.engine->setNetworkAvailable(false);
        QSignalSpy finished(a.engine.get(), &SyncEngine::runFinished);
        a.engine->start();
        QTRY_VERIFY_WITH_TIMEOUT(a.engine->isListening(), 30'000);
        b.add(QStringLiteral("From B"));
        QVERIFY(!b.context()->save());
        QVERIFY(b.sync());
        QTRY_VERIFY_WITH_TIMEOUT(a.book(QStringLiteral("From B")), 30'000);
        a.engine->setNetworkAvailable(true);
        a.engine->setNetworkAvailable(false);
        QTRY_VERIFY_WITH_TIMEOUT(a.engine->isListening(), 30'000);
        QVERIFY(CouchClient::isOnThisMachine(QUrl(QStringLiteral("http://localhost:5984/"))));
        QVERIFY(CouchClient::isOnThisMachine(QUrl(QStringLiteral("http://[::1]:5984/"))));
        QVERIFY(!CouchClient::isOnThisMachine(QUrl(QStringLiteral("https://couch.example.org/"))));
        QVERIFY(!CouchClient::isOnThisMachine(QUrl(QStringLiteral("http://192.0.2.7/"))));
    }

private:
    void restartServer(const QStringList &arguments)
    {
        m_server.reset();
        m_server = std::make_unique<SyncServerProcess>();
        QVERIFY2(m_server->start(0, arguments), qPrintable(m_server->errorText()));
        QVERIFY(m_server->prepare());
    }

    // Created anew by init() for each test; the tests that need special server options replace it
    // themselves.
    std::unique_ptr<SyncServerProcess> m_server;
};

// Runs with a QCoreApplication, which provides the event loop the engine and the spies need but
// requires no display.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_syncengine.moc"
