/*
 * Tests the storage of conversation turns, from a file of an older schema to the JSON documents
 * used for sync. The storage tests open a library in a temporary test environment and reach the
 * turns through the store's Conversations object. Its calls hand back an empty result on success
 * and fill lists passed in by the caller, so each read is a checked call followed by comparisons.
 * Turns are identified by id, and adding, restoring, removing and syncing are all checked against
 * that identity. The last test needs no library and works on documents alone.
 */
#include "fakes/testenvironment.h"
#include "store/conversation.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/tmbook.h"

#include <QFile>
#include <QTest>

namespace {

// Leaves the id null, so add() assigns one unless the caller sets it first. Times are small fixed
// millisecond values, which keeps the expected order independent of the clock.
Turn makeTurn(const QUuid &book, const QString &thread, Turn::Role role, const QString &text, qint64 ms)
{
    Turn turn;
    turn.bookId = book;
    turn.thread = thread;
    turn.role = role;
    turn.text = text;
    turn.time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return turn;
}

// Reduces turns to their texts, so a single comparison checks both which turns came back and in
// what order.
QStringList texts(const QList<Turn> &turns)
{
    QStringList out;
    for (const Turn &turn : turns)
        out.append(turn.text);
    return out;
}

} // namespace

class TestConversation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void upgradesFileOfPreviousVersion();
    void keepsTurnsInOrderPerThread();
    void removesTurnsThreadsAndBooks();
    void restoreAddsOnlyMissingTurns();
    void documentsRoundTripAndRefuseMalformed_data();
    void documentsRoundTripAndRefuseMalformed();
};

void TestConversation::upgradesFileOfPreviousVersion()
{
    TestEnvironment env;
    // Works on a copy because opening upgrades the file in place. QFile::copy carries the
    // permissions over, so a read-only fixture would give a read-only copy; the next line makes it
    // writable.
    QVERIFY(QFile::copy(TOMELY_FIXTURES "/tomely-v1.sqlite", env.storePath()));
    QFile::setPermissions(env.storePath(), QFile::ReadOwner | QFile::WriteOwner);
    const QUuid dune = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    {
        PersistenceController controller(env.storePath());
        QVERIFY2(!controller.loadError(),
                 qPrintable(controller.loadError() ? controller.loadError()->description : ""));
        SqliteStore *store = controller.container().store();
        // Opening alone must have brought the schema up to date, with both old books still there.
        QCOMPARE(store->schemaVersionOnDisk(), SqliteStore::SchemaVersion);
        QCOMPARE(controller.viewContext()->books().size(), 2);
        Turn question = makeTurn(dune, "summary", Turn::Role::User, "Why spice?", 1000);
        // Sets the answer field too, to show after reopening that the upgraded table keeps it.
        question.answer = QStringLiteral("The summary it followed.");
        QVERIFY(!store->conversations().add(question));
    }
    // The upgraded file opens again (the check of its tables passes) and
    // keeps the turn.
    PersistenceController reopened(env.storePath());
    QVERIFY(!reopened.loadError());
    QList<Turn> turns;
    QVERIFY(!reopened.container().store()->conversations().thread(dune, "summary", turns));
    QCOMPARE(turns.size(), 1);
    QCOMPARE(turns.first().answer, QStringLiteral("The summary it followed."));
}

void TestConversation::keepsTurnsInOrderPerThread()
{
    TestEnvironment env;
    PersistenceController controller(env.storePath());
    Conversations conversations = controller.container().store()->conversations();
    // No book row exists for these ids; turns can be stored without one.
    const QUuid book = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    // Added out of order: the time decides, and threads and books stay apart.
    for (const Turn &turn : {makeTurn(book, Turn::AskThread, Turn::Role::Assistant, "a1", 2000),
                             makeTurn(book, Turn::AskThread, Turn::Role::User, "q1", 1000),
                             makeTurn(book, "themes", Turn::Role::User, "t1", 1500),
                             makeTurn(other, Turn::AskThread, Turn::Role::User, "elsewhere", 1200),
                             makeTurn(book, Turn::AskThread, Turn::Role::User, "q2", 3000)}) {
        // The loop's turns are const, while add() writes the new id into the turn it is given.
        Turn copy = turn;
        QVERIFY(!conversations.add(copy));
        QVERIFY(!copy.id.isNull());
    }
    QList<Turn> ask;
    QVERIFY(!conversations.thread(book, Turn::AskThread, ask));
    QCOMPARE(texts(ask), QStringList({"q1", "a1", "q2"}));
    QCOMPARE(ask.at(1).role, Turn::Role::Assistant);
    QCOMPARE(ask.at(1).time.toMSecsSinceEpoch(), 2000);
    QList<Turn> all;
    QVERIFY(!conversations.allTurns(book, all));
    // Across threads the order is by thread first and time second: t1 at 1500 comes after q2 at
    // 3000.
    QCOMPARE(texts(all), QStringList({"q1", "a1", "q2", "t1"}));

    // Adding the same turn again changes nothing: a turn is never edited.
    Turn again = ask.first();
    // The id is unchanged, so add() reports success but keeps the stored text "q1".
    again.text = QStringLiteral("edited");
    QVERIFY(!conversations.add(again));
    ask.clear();
    QVERIFY(!conversations.thread(book, Turn::AskThread, ask));
    QCOMPARE(texts(ask), QStringList({"q1", "a1", "q2"}));
}

void TestConversation::removesTurnsThreadsAndBooks()
{
    TestEnvironment env;
    PersistenceController controller(env.storePath());
    ObjectContext *context = controller.viewContext();
    TMBook *kept = context->insertBook();
    kept->setId(QUuid::createUuid());
    TMBook *removed = context->insertBook();
    removed->setId(QUuid::createUuid());
    QVERIFY(!context->save());
    SqliteStore *store = controller.container().store();
    Conversations conversations = store->conversations();
    QList<Turn> added;
    for (const Turn &turn : {makeTurn(kept->id(), Turn::AskThread, Turn::Role::User, "q1", 1),
                             makeTurn(kept->id(), Turn::AskThread, Turn::Role::Assistant, "a1", 2),
                             makeTurn(kept->id(), "themes", Turn::Role::User, "t1", 3),
                             makeTurn(kept->id(), "themes", Turn::Role::Assistant, "t2", 4),
                             makeTurn(removed->id(), Turn::AskThread, Turn::Role::User, "r1", 5)}) {
        added.append(turn);
        // Adds the element inside the list, so the assigned ids are kept there for the removals
        // below.
        QVERIFY(!conversations.add(added.last()));
    }
    // One of them reached the sync server: its removal must reach it too.
    QVERIFY(!conversations.applySync({{}, {}, {{added.at(1).id, 1, "1-a"}}, {}}));

    QVERIFY(!conversations.remove(added.at(1).id));
    // Neither turn of this thread was marked as sent, so clearing it leaves nothing for the server
    // to be told.
    QVERIFY(!conversations.clearThread(kept->id(), "themes"));
    // Deleting a book and saving takes its turns along. Its one turn, r1, was not sent either and
    // leaves no deletion behind.
    context->deleteBook(removed);
    QVERIFY(!context->save());

    QList<Turn> left;
    QVERIFY(!conversations.allTurns(kept->id(), left));
    QCOMPARE(texts(left), QStringList({"q1"}));
    QList<Turn> ofRemoved;
    QVERIFY(!conversations.allTurns(removed->id(), ofRemoved));
    QVERIFY(ofRemoved.isEmpty());

    // What is left to send: the live turn and the one deletion.
    QList<QPair<qint64, SyncTurn>> pending;
    QVERIFY(!conversations.pendingTurns(0, 100, pending));
    // Of five turns, q1 is still live and a1 is a deletion to send; t1, t2 and r1 have vanished
    // without trace.
    QCOMPARE(pending.size(), 2);
    // Takes whichever entry is the deletion, so the test does not depend on their order. If
    // neither is, the next check fails.
    const SyncTurn &marker = pending.at(0).second.deleted ? pending.at(0).second : pending.at(1).second;
    QVERIFY(marker.deleted);
    QCOMPARE(marker.turn.id, added.at(1).id);
    // The marker keeps the revision recorded by applySync, which CouchDB requires for deleting a
    // document. The text itself is gone.
    QCOMPARE(marker.revision, QStringLiteral("1-a"));
    QVERIFY(marker.turn.text.isEmpty());
}

void TestConversation::restoreAddsOnlyMissingTurns()
{
    TestEnvironment env;
    PersistenceController controller(env.storePath());
    Conversations conversations = controller.container().store()->conversations();
    const QUuid book = QUuid::createUuid();
    QList<Turn> backup;
    for (int i = 0; i < 3; ++i) {
        // The times 0, 1 and 2 ms make the order read back equal the order of the backup, which
        // the final comparison relies on.
        Turn turn = makeTurn(book, Turn::AskThread, Turn::Role::User, QString::number(i), i);
        // Ids are set beforehand, as in a real backup; they let restore() recognise the turns
        // already stored.
        turn.id = QUuid::createUuid();
        backup.append(turn);
    }
    Turn first = backup.first();
    QVERIFY(!conversations.add(first));
    // Starts at a value no count can have, so a count that was never written would show.
    int added = -1;
    QVERIFY(!conversations.restore(backup, &added));
    // Turn 0 was already there, so only turns 1 and 2 are added. A second restore of the same
    // backup adds none.
    QCOMPARE(added, 2);
    QVERIFY(!conversations.restore(backup, &added));
    QCOMPARE(added, 0);
    QList<Turn> turns;
    QVERIFY(!conversations.thread(book, Turn::AskThread, turns));
    QCOMPARE(turns, backup);
}

// Each row changes one field of an otherwise valid document, so a refusal can be traced to that
// field. An empty field name leaves the document as written, and an undefined value means the
// field is removed.
void TestConversation::documentsRoundTripAndRefuseMalformed_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("as written") << QString() << QJsonValue() << true;
    QTest::newRow("unknown role") << "role" << QJsonValue("system") << false;
    QTest::newRow("text not a string") << "text" << QJsonValue(3) << false;
    QTest::newRow("no time") << "time" << QJsonValue(QJsonValue::Undefined) << false;
    // A valid id, but not the book named in the document's _id, so the two contradict each other.
    QTest::newRow("other book") << "book" << QJsonValue(QUuid::createUuid().toString()) << false;
    QTest::newRow("empty thread") << "thread" << QJsonValue("") << false;
    // A bare UUID lacks the "turn:" prefix that marks the document as a turn.
    QTest::newRow("id of a book") << "_id" << QJsonValue(QUuid::createUuid().toString()) << false;
    QTest::newRow("wrong type") << "type" << QJsonValue("TMBook") << false;
}

void TestConversation::documentsRoundTripAndRefuseMalformed()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(bool, valid);
    SyncTurn row;
    row.turn = makeTurn(QUuid::createUuid(), "themes", Turn::Role::Assistant, "Spice **must** flow.", 1234);
    row.turn.id = QUuid::createUuid();
    // Filled in so that the round trip covers this optional link as well.
    row.turn.follows = QUuid::createUuid();
    row.revision = QStringLiteral("2-b");
    QJsonObject doc = TurnDocument::fromTurn(row);
    // The document id is made from both the book's id and the turn's, and the book field holds the
    // UUID in upper case without braces.
    QCOMPARE(doc.value("_id").toString(), TurnDocument::documentId(row.turn.bookId, row.turn.id));
    QVERIFY(doc.value("_id").toString().startsWith("turn:"));
    QCOMPARE(doc.value("book").toString(), row.turn.bookId.toString(QUuid::WithoutBraces).toUpper());
    if (!field.isEmpty()) {
        if (value.isUndefined())
            doc.remove(field);
        else
            doc.insert(field, value);
    }
    // The result is a variant that holds a Turn only if the document was accepted, so the turn is
    // taken out only for valid rows; std::get would throw otherwise.
    const auto read = TurnDocument::toTurn(doc);
    QCOMPARE(std::holds_alternative<Turn>(read), valid);
    if (valid)
        QCOMPARE(std::get<Turn>(read), row.turn);
}

QTEST_GUILESS_MAIN(TestConversation)
#include "tst_conversation.moc"
