// Sync documents, merging and the store's sync bookkeeping, without a server.
#include "store/couchclient.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/syncrecord.h"
#include "store/syncsettings.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

SyncRow row(const QMap<TMBook::Attribute, QPair<QVariant, qint64>> &values)
{
    SyncRow r;
    r.id = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    r.values[TMBook::Id] = QVariant::fromValue(r.id);
    r.values[TMBook::BookID] = qint64(0);
    for (auto it = values.begin(); it != values.end(); ++it) {
        r.values[it.key()] = it.value().first;
        r.times[it.key()] = it.value().second;
    }
    return r;
}

QJsonObject validDocument()
{
    return QJsonObject{{QStringLiteral("_id"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
                       {QStringLiteral("_rev"), QStringLiteral("1-abc")},
                       {QStringLiteral("type"), QStringLiteral("TMBook")},
                       {QStringLiteral("title"), QStringLiteral("Emma")},
                       {QStringLiteral("bookID"), 42},
                       {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:20:30.456Z")},
                       {QStringLiteral("summary"), QJsonValue::Null},
                       {QStringLiteral("times"), QJsonObject{{QStringLiteral("title"), 1000}}}};
}

} // namespace

class TestSyncRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documentRoundTrip()
    {
        SyncRow original =
            row({{TMBook::Title, {QStringLiteral("Emma"), 10}},
                 {TMBook::BookID, {qint64(9007199254740991), 11}},
                 {TMBook::Timestamp, {QDateTime::fromMSecsSinceEpoch(1714558830456, Qt::UTC), 12}},
                 {TMBook::Adaptions, {QStringLiteral("films ✓"), 13}}});
        original.revision = QStringLiteral("3-xyz");
        const auto back = SyncDocument::toRow(SyncDocument::fromRow(original));
        QVERIFY(std::holds_alternative<SyncRow>(back));
        const SyncRow &r = std::get<SyncRow>(back);
        QVERIFY(r.sameContent(original));
        QCOMPARE(r.id, original.id);
        QCOMPARE(r.revision, QStringLiteral("3-xyz"));

        SyncRow gone = original;
        gone.deleted = true;
        const QJsonObject deletion = SyncDocument::fromRow(gone);
        QCOMPARE(deletion.value(QStringLiteral("_deleted")).toBool(), true);
        QVERIFY(!deletion.contains(QStringLiteral("title")));
    }

    void documentValidation_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value"); // undefined: the field is removed
        QTest::addColumn<bool>("accepted");

        QTest::newRow("valid") << QString() << QJsonValue() << true;
        QTest::newRow("unknown field") << "rating" << QJsonValue(5) << false;
        QTest::newRow("no type") << "type" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("other type") << "type" << QJsonValue(QStringLiteral("Shelf")) << false;
        QTest::newRow("no times") << "times" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("times not an object") << "times" << QJsonValue(3) << false;
        QTest::newRow("unknown change time")
            << "times" << QJsonValue(QJsonObject{{QStringLiteral("x"), 1}}) << false;
        QTest::newRow("text change time")
            << "times" << QJsonValue(QJsonObject{{QStringLiteral("title"), QStringLiteral("1")}}) << false;
        QTest::newRow("title a number") << "title" << QJsonValue(42) << false;
        QTest::newRow("title null") << "title" << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("bookID text") << "bookID" << QJsonValue(QStringLiteral("42")) << false;
        QTest::newRow("bookID fraction") << "bookID" << QJsonValue(4.5) << false;
        QTest::newRow("bookID beyond 64 bits") << "bookID" << QJsonValue(4.4e24) << false;
        QTest::newRow("timestamp not a date")
            << "timestamp" << QJsonValue(QStringLiteral("yesterday")) << false;
        QTest::newRow("id not a UUID") << "_id" << QJsonValue(QStringLiteral("emma")) << false;
        QTest::newRow("id field") << "id" << QJsonValue(QStringLiteral("x")) << false;
        QTest::newRow("no revision") << "_rev" << QJsonValue(QJsonValue::Undefined) << false;
        // Written back it would have no revision at all and read as a new book.
        QTest::newRow("empty revision") << "_rev" << QJsonValue(QString()) << false;
    }

    void documentValidation()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        QJsonObject doc = validDocument();
        if (!field.isEmpty()) {
            if (value.isUndefined())
                doc.remove(field);
            else
                doc.insert(field, value);
        }
        const auto result = SyncDocument::toRow(doc);
        QCOMPARE(std::holds_alternative<SyncRow>(result), accepted);
        if (accepted) {
            const SyncRow &r = std::get<SyncRow>(result);
            QCOMPARE(r.values[TMBook::BookID].toLongLong(), 42);
            QCOMPARE(r.values[TMBook::Timestamp].toDateTime().toMSecsSinceEpoch(), 1714558830456);
        } else {
            QVERIFY(!std::get<QString>(result).isEmpty());
        }
    }

    void mergeByChangeTime_data()
    {
        QTest::addColumn<QVariant>("aValue");
        QTest::addColumn<qint64>("aTime");
        QTest::addColumn<QVariant>("bValue");
        QTest::addColumn<qint64>("bTime");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("newer b") << QVariant(QStringLiteral("a")) << qint64(1)
                                 << QVariant(QStringLiteral("b")) << qint64(2)
                                 << QVariant(QStringLiteral("b"));
        QTest::newRow("newer a") << QVariant(QStringLiteral("a")) << qint64(3)
                                 << QVariant(QStringLiteral("b")) << qint64(2)
                                 << QVariant(QStringLiteral("a"));
        QTest::newRow("newer removal")
            << QVariant(QStringLiteral("a")) << qint64(1) << QVariant() << qint64(2) << QVariant();
        QTest::newRow("tie, greater wins")
            << QVariant(QStringLiteral("apple")) << qint64(5) << QVariant(QStringLiteral("pear")) << qint64(5)
            << QVariant(QStringLiteral("pear"));
        QTest::newRow("tie, present wins") << QVariant() << qint64(5) << QVariant(QStringLiteral("x"))
                                           << qint64(5) << QVariant(QStringLiteral("x"));
    }

    void mergeByChangeTime()
    {
        QFETCH(QVariant, aValue);
        QFETCH(qint64, aTime);
        QFETCH(QVariant, bValue);
        QFETCH(qint64, bTime);
        QFETCH(QVariant, expected);
        const SyncRow a =
            row({{TMBook::Summary, {aValue, aTime}}, {TMBook::Title, {QStringLiteral("from a"), 9}}});
        const SyncRow b =
            row({{TMBook::Summary, {bValue, bTime}}, {TMBook::Themes, {QStringLiteral("from b"), 9}}});
        // Either side first: every device reaches the same record.
        for (const SyncRow &merged : {SyncDocument::merge(a, b), SyncDocument::merge(b, a)}) {
            QCOMPARE(merged.values[TMBook::Summary].isValid(), expected.isValid());
            QCOMPARE(merged.values[TMBook::Summary].toString(), expected.toString());
            QCOMPARE(merged.values[TMBook::Title].toString(), QStringLiteral("from a"));
            QCOMPARE(merged.values[TMBook::Themes].toString(), QStringLiteral("from b"));
        }
    }

    void addressSplitting_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("database");
        QTest::newRow("no path") << "https://couch.example.com"
                                 << "https://couch.example.com/"
                                 << "tomely";
        QTest::newRow("database") << "https://couch.example.com:6984/books/"
                                  << "https://couch.example.com:6984/"
                                  << "books";
        QTest::newRow("prefix") << "https://example.com/couch/books"
                                << "https://example.com/couch/"
                                << "books";
    }

    void addressSplitting()
    {
        QFETCH(QString, address);
        QFETCH(QString, server);
        QFETCH(QString, database);
        const CouchConfig config = CouchConfig::fromAddress(address);
        QCOMPARE(config.serverUrl.toString(), server);
        QCOMPARE(config.database, database);
    }

    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://couch.example.com/tomely" << true;
        QTest::newRow("http remote") << "http://couch.example.com/tomely" << false;
        QTest::newRow("http private network") << "http://192.168.1.5:5984/tomely" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:5984/tomely" << true;
        QTest::newRow("http loopback range") << "http://127.8.0.1:5984/tomely" << true;
        QTest::newRow("http localhost") << "http://localhost:5984/tomely" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:5984/tomely" << true;
        QTest::newRow("http localhost lookalike") << "http://localhost.example.com/tomely" << false;
        QTest::newRow("credentials in address") << "https://me:secret@couch.example.com/tomely" << false;
        QTest::newRow("other scheme") << "ftp://couch.example.com/tomely" << false;
        QTest::newRow("no host") << "https:///tomely" << false;
        QTest::newRow("bad database name") << "https://couch.example.com/Books" << false;
        QTest::newRow("empty") << "" << false;
    }

    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(SyncSettings::addressProblem(address).isEmpty(), allowed);
    }

    // A change saved while its earlier version was on the way to the server
    // must still go out afterwards.
    void pushedRowStaysPendingWhenChangedMeanwhile()
    {
        QTemporaryDir dir;
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        ObjectContext *context = controller.viewContext();
        SqliteStore *store = controller.container().store();
        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Emma"));
        QVERIFY(!context->save());

        QList<SyncRow> sent;
        QVERIFY(!store->sync().pendingSyncRows(0, 10, sent));
        QCOMPARE(sent.size(), 1);

        book->setText(TMBook::Summary, QStringLiteral("written while the push was on its way"));
        QVERIFY(!context->save());

        SyncWrite ack;
        ack.pushed.append({book->id(), sent.first().pending, QStringLiteral("1-aaa")});
        QVERIFY(!context->applySync(ack));
        QList<SyncRow> still;
        QVERIFY(!store->sync().pendingSyncRows(0, 10, still));
        QCOMPARE(still.size(), 1);
        QCOMPARE(still.first().revision, QStringLiteral("1-aaa"));

        SyncWrite second;
        second.pushed.append({book->id(), still.first().pending, QStringLiteral("2-bbb")});
        QVERIFY(!context->applySync(second));
        still.clear();
        QVERIFY(!store->sync().pendingSyncRows(0, 10, still));
        QVERIFY(still.isEmpty());
    }

    void incomingChangesReachTheContext()
    {
        QTemporaryDir dir;
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        ObjectContext *context = controller.viewContext();
        SqliteStore *store = controller.container().store();
        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Emma"));
        TMBook *doomed = context->insertBook();
        doomed->setId(QUuid::createUuid());
        QVERIFY(!context->save());
        SyncWrite settle;
        for (TMBook *b : {book, doomed})
            settle.pushed.append({b->id(), 1, QStringLiteral("1-a")});
        QVERIFY(!context->applySync(settle));
        book->setText(TMBook::Notes, QStringLiteral("unsaved note")); // newer than what arrives

        QHash<QUuid, SyncRow> rows;
        QVERIFY(!store->sync().syncRowsWithIds({book->id()}, rows));
        SyncRow changed = rows.value(book->id());
        changed.values[TMBook::Title] = QStringLiteral("Emma (revised)");
        changed.times[TMBook::Title] = book->changeTime(TMBook::Title) + 1;
        changed.values[TMBook::Notes] = QStringLiteral("older note");
        changed.times[TMBook::Notes] = 1;
        changed.revision = QStringLiteral("2-b");
        changed.pending = 0;
        SyncRow added = row({{TMBook::Title, {QStringLiteral("Persuasion"), 5}}});
        added.id = QUuid::createUuid();
        added.revision = QStringLiteral("1-c");

        QSignalSpy inserted(context, &ObjectContext::bookInserted);
        QSignalSpy removed(context, &ObjectContext::bookRemoved);
        QSignalSpy changedSignals(context, &ObjectContext::bookChanged);
        QSignalSpy bookChanged(book, &TMBook::changed);
        SyncWrite write;
        write.upserts = {changed, added};
        write.removals = {doomed->id()};
        QVERIFY(!context->applySync(write));

        QCOMPARE(book->title(), QStringLiteral("Emma (revised)"));
        QCOMPARE(book->text(TMBook::Notes), QStringLiteral("unsaved note"));
        QCOMPARE(bookChanged.count(), 1);
        QCOMPARE(changedSignals.count(), 1);
        QCOMPARE(changedSignals.first().at(1).toInt(), int(TMBook::Title));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(context->bookWithId(added.id)->title(), QStringLiteral("Persuasion"));
        QCOMPARE(removed.count(), 1);
        QVERIFY(!context->bookWithId(doomed->id()));

        // What arrived is not a change of ours; the unsaved note still is.
        QList<SyncRow> pending;
        QVERIFY(!store->sync().pendingSyncRows(0, 10, pending));
        QVERIFY(pending.isEmpty());
        QVERIFY(!context->save());
        QVERIFY(!store->sync().pendingSyncRows(0, 10, pending));
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().values[TMBook::Notes].toString(), QStringLiteral("unsaved note"));
    }

private:
};

QTEST_GUILESS_MAIN(TestSyncRecord)
#include "tst_syncrecord.moc"
