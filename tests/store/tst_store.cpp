/*
 * Checks that the store keeps what it reported as saved and never alters a file it refuses,
 * through reopening, a killed writer, full disks and damaged bytes. Most tests write books through
 * one PersistenceController, let it close, change the file or its disk, and look at what another
 * controller reads. The helpers go round the controller with their own SQLite connection or plain
 * file access, so they show what is really on disk. StoreResult is true when it holds an error, so
 * QVERIFY(!context->save()) expects success.
 */
#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/tmbook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/mount.h>

namespace {
// Gives an empty digest when the file cannot be opened, so a file missing both before and after
// compares as unchanged.
QByteArray fileDigest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Runs one statement on the file through a separate connection.
bool execOn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    const bool opened = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    const bool ok = opened && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed even when opening failed, since SQLite usually hands out a handle then too; closing a
    // null one does nothing.
    sqlite3_close(db);
    return ok;
}

// The first column of the first row of a query, through a separate connection;
// -1 when it fails.
int countOn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    int count = -1;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    // The statement must go before the connection, because sqlite3_close() refuses to close while
    // one is left. Finalizing null is harmless, so the failure paths need no check.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content and does not create the folder, which must exist.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Writes `count` books titled "Book 1"... with a long about text each.
void writeBooks(const QString &path, int count)
{
    // The writer is closed when this function returns, so callers can then read or damage the file
    // itself.
    PersistenceController writer(path);
    for (int n = 1; n <= count; ++n) {
        TMBook *book = writer.viewContext()->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Book %1").arg(n));
        book->setText(TMBook::About, QString(500, QLatin1Char('a' + n % 26)));
    }
    // A failed QVERIFY leaves only this helper: the test is marked as failed, but its caller runs
    // on.
    QVERIFY(!writer.viewContext()->save());
}

// SQLite answers with the single row "ok" for a sound file, otherwise with a row for each problem,
// of which this returns the first. The result is empty when the check could not run, so comparing
// with "ok" covers that too.
QString integrityOf(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt *stmt = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// Returns the first match, or null when there is none; a book without a title matches nothing, not
// even an empty string.
TMBook *findTitle(ObjectContext *context, const QString &title)
{
    for (TMBook *book : context->books()) {
        if (book->title() == title)
            return book;
    }
    return nullptr;
}
} // namespace

// Each test makes its own TestEnvironment, so no store is shared and a test can run alone.
class TestStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void insertChangeDeleteSurviveReopening();
    void unsetValuesReadAsAbsent();
    void failedSaveKeepsInMemoryChanges();
    void opensDatabaseOfFirstSchemaVersion();
    void booksReadWhileTheCallerGoesOn();
    void damagedStoreIsLoggedAndLeftUntouched_data();
    void damagedStoreIsLoggedAndLeftUntouched();
    void killedWriterNeverLosesAReportedSave();
    void storeWithPagesOnlyInTheLogOpens();
    void fullDiskLosesNoReportedSave();
    void fullDiskAtStartIsToldAsFull();
    void mutatedStoresAreReadOrLeftUntouched();
};

void TestStore::insertChangeDeleteSurviveReopening()
{
    TestEnvironment env;
    const QUuid keptId = QUuid::createUuid();
    const QUuid goneId = QUuid::createUuid();
    const QDateTime added(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC);
    {
        PersistenceController controller(env.storePath());
        QVERIFY(!controller.loadError());
        ObjectContext *context = controller.viewContext();
        TMBook *kept = context->insertBook();
        kept->setId(keptId);
        // This is 2^53 + 1; passed through a double it would come back as 9'007'199'254'740'992.
        kept->setBookID(9'007'199'254'740'993LL); // beyond double precision
        kept->setText(TMBook::Title, QStringLiteral("L’Étranger"));
        kept->setText(TMBook::Author, QStringLiteral("Albert Camus"));
        kept->setText(TMBook::ReleaseDate, QStringLiteral("1942-05-19T00:00:00Z"));
        kept->setTimestamp(added);
        // Stored by the first save and deleted before the second, so the deletion has to reach a
        // row already in the file.
        TMBook *gone = context->insertBook();
        gone->setId(goneId);
        gone->setText(TMBook::Title, QStringLiteral("Gone"));
        QVERIFY(context->hasChanges());
        QVERIFY(!context->save());
        QVERIFY(!context->hasChanges());

        // The quotes and the SQL must come back as plain text, which fails if the value is ever
        // pasted into a statement.
        kept->setText(TMBook::Summary,
                      QStringLiteral("## Summary\n\nText with 'quotes'; DROP TABLE TMBook;--"));
        // Clears a value that the first save stored; after reopening the author must be absent,
        // not empty or still "Albert Camus".
        kept->setText(TMBook::Author, std::nullopt);
        context->deleteBook(gone);
        // A deleted book leaves the list at once, before the deletion is saved.
        QCOMPARE(context->books().size(), 1);
        QVERIFY(!context->save());
    }
    PersistenceController reopened(env.storePath());
    QVERIFY(!reopened.loadError());
    const auto books = reopened.viewContext()->books();
    QCOMPARE(books.size(), 1);
    TMBook *book = books.first();
    QCOMPARE(book->id(), keptId);
    QCOMPARE(book->bookID(), 9'007'199'254'740'993LL);
    QCOMPARE(book->title(), QStringLiteral("L’Étranger"));
    QCOMPARE(book->author(), std::nullopt);
    QCOMPARE(book->releaseDate(), QStringLiteral("1942-05-19T00:00:00Z"));
    QCOMPARE(book->timestamp(), added);
    QCOMPARE(book->text(TMBook::Summary),
             QStringLiteral("## Summary\n\nText with 'quotes'; DROP TABLE TMBook;--"));
    QVERIFY(book->changeTime(TMBook::Summary) > 0);
    QCOMPARE(reopened.viewContext()->bookWithId(goneId), nullptr);

    // Long texts are read on first use; changing one of a freshly loaded book
    // keeps the others.
    book->setText(TMBook::Themes, QStringLiteral("Absurdism"));
    QVERIFY(!reopened.viewContext()->save());
    // Opened while the previous controller is still alive, so it can see only what that one has
    // committed.
    PersistenceController third(env.storePath());
    TMBook *again = third.viewContext()->books().first();
    QCOMPARE(again->text(TMBook::Themes), QStringLiteral("Absurdism"));
    QCOMPARE(again->text(TMBook::Summary),
             QStringLiteral("## Summary\n\nText with 'quotes'; DROP TABLE TMBook;--"));
}

void TestStore::booksReadWhileTheCallerGoesOn()
{
    // Read on a worker thread, the records reach the context whether the
    // context, the store or the load outcome is asked for first; a controller
    // that goes away before anybody asked waits for the worker and leaves the
    // file whole.
    TestEnvironment env;
    // The books are stamped one second apart and expected back in that order: the last one is
    // titled "2999" and dated 2,999 seconds after start, at 00:49:59.
    constexpr int Count = 3000;
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    {
        PersistenceController controller(env.storePath());
        for (int i = 0; i < Count; ++i) {
            TMBook *book = controller.viewContext()->insertBook();
            book->setId(QUuid::createUuid());
            book->setText(TMBook::Title, QString::number(i));
            book->setTimestamp(start.addSecs(i));
        }
        QVERIFY(!controller.viewContext()->save());
    }
    for (int round = 0; round < 5; ++round) {
        // Destroyed right after the reading starts, while the worker may still be using the file;
        // the integrity check at the end covers these rounds as well.
        PersistenceController dropped(env.storePath());
        dropped.readInBackground();
    }

    PersistenceController byStore(env.storePath());
    byStore.readInBackground();
    QVERIFY(byStore.container().store()->isOpen());
    QCOMPARE(byStore.container().viewContext()->books().size(), Count);
    PersistenceController byError(env.storePath());
    byError.readInBackground();
    // Were the records read twice, the count below would be 6000 instead of 3000.
    byError.readInBackground(); // once is enough
    QVERIFY(!byError.loadError());
    const QList<TMBook *> books = byError.viewContext()->books();
    QCOMPARE(books.size(), Count);
    QCOMPARE(books.first()->title(), QStringLiteral("0"));
    QCOMPARE(books.last()->title(), QString::number(Count - 1));
    QCOMPARE(books.last()->timestamp(), start.addSecs(Count - 1));
    // Compares pointers: the lookup by id must give the very object that the list holds, not a
    // copy.
    QCOMPARE(byError.viewContext()->bookWithId(books.at(7)->id()), books.at(7));
    QCOMPARE(integrityOf(env.storePath()), QStringLiteral("ok"));
}

void TestStore::unsetValuesReadAsAbsent()
{
    TestEnvironment env;
    PersistenceController controller(env.storePath());
    TMBook *book = controller.viewContext()->insertBook();
    // Saved with nothing set, so the store must accept a row without id, title or date.
    QVERIFY(!controller.viewContext()->save());
    // The number has no absent state and reads as 0, unlike the texts, which give std::nullopt.
    QCOMPARE(book->bookID(), 0);
    QCOMPARE(book->text(TMBook::Themes), std::nullopt);
    QVERIFY(book->id().isNull());
    QVERIFY(!book->timestamp().isValid());
    QVERIFY(book->property("title").isNull()); // QML sees null, not ""
    // Even a null QString counts as a set value here; only std::nullopt stands for an unset text.
    book->setText(TMBook::Title, QString());
    QVERIFY(!book->property("title").isNull()); // an empty title is still a title
}

void TestStore::failedSaveKeepsInMemoryChanges()
{
    TestEnvironment env;
    PersistenceController controller(env.storePath());
    ObjectContext *context = controller.viewContext();
    TMBook *book = context->insertBook();
    book->setText(TMBook::Title, QStringLiteral("Dune"));
    // "Dune" has to be in the file before the trigger exists, so that its next change is an UPDATE
    // and fails.
    QVERIFY(!context->save());

    // Another writer makes every change of the table fail.
    QVERIFY(execOn(env.storePath(), "CREATE TRIGGER no_updates BEFORE UPDATE ON TMBook "
                                    "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
    book->setText(TMBook::Summary, QStringLiteral("A desert planet."));
    // The trigger does not fire on inserts, so this book alone could be stored. That it is missing
    // from the file below shows that a save is one transaction, undone as a whole.
    TMBook *added = context->insertBook();
    added->setText(TMBook::Title, QStringLiteral("Emma"));
    const StoreResult failed = context->save();
    QVERIFY(failed);
    QVERIFY(failed->description.contains("disk is full"));
    QVERIFY(context->hasChanges());
    QCOMPARE(book->text(TMBook::Summary), QStringLiteral("A desert planet."));
    QCOMPARE(context->books().size(), 2);

    // Nothing of the failed transaction reached the file.
    {
        // A second controller reads the file while the first still holds its unsaved changes,
        // which tells the two states apart.
        PersistenceController other(env.storePath());
        QCOMPARE(other.viewContext()->books().size(), 1);
        QCOMPARE(other.viewContext()->books().first()->text(TMBook::Summary), std::nullopt);
    }
    // Once the cause is gone, the same changes save.
    QVERIFY(execOn(env.storePath(), "DROP TRIGGER no_updates"));
    // Nothing is set again before this call: the failed save must have left both the changed
    // summary and the new book pending.
    QVERIFY(!context->save());
    PersistenceController reopened(env.storePath());
    QCOMPARE(findTitle(reopened.viewContext(), "Dune")->text(TMBook::Summary),
             QStringLiteral("A desert planet."));
    QVERIFY(findTitle(reopened.viewContext(), "Emma"));
}

void TestStore::opensDatabaseOfFirstSchemaVersion()
{
    TestEnvironment env;
    QVERIFY(QFile::copy(TOMELY_FIXTURES "/tomely-v1.sqlite", env.storePath()));
    // The copy takes over the fixture's permissions, which may be read-only, while the upgrade has
    // to write to the file.
    QFile::setPermissions(env.storePath(), QFile::ReadOwner | QFile::WriteOwner);
    PersistenceController controller(env.storePath());
    QVERIFY2(!controller.loadError(),
             qPrintable(controller.loadError() ? controller.loadError()->description : ""));
    ObjectContext *context = controller.viewContext();
    QCOMPARE(context->books().size(), 2); // the deletion marker is not a book

    TMBook *dune = findTitle(context, "Dune");
    QVERIFY(dune);
    QCOMPARE(dune->id(), QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
    QCOMPARE(dune->bookID(), 1);
    QCOMPARE(dune->author(), QStringLiteral("Frank Herbert"));
    // Milliseconds since 1970, here 2023-11-14 22:13:20 UTC; the time of change below uses the
    // same unit.
    QCOMPARE(dune->timestamp().toMSecsSinceEpoch(), 1700000000000LL);
    QCOMPARE(dune->text(TMBook::Summary), QStringLiteral("# Dune\n\nA **summary**."));
    QCOMPARE(dune->changeTime(TMBook::Title), 1700000000000LL);
    TMBook *emma = findTitle(context, "Emma");
    QCOMPARE(emma->author(), std::nullopt);
    QVERIFY(!emma->timestamp().isValid());
    // Values stored beside the books must survive the upgrade as well, and the file must then
    // carry the current version number.
    QCOMPARE(controller.container().store()->metaValue("sync.checkpoint"), QStringLiteral("42-abc"));
    QCOMPARE(controller.container().store()->schemaVersionOnDisk(), SqliteStore::SchemaVersion);
    // The index of pending sync rows is added to a file that lacks it.
    QCOMPARE(countOn(env.storePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'TMBook_pending'"), 1);

    // The migrated file takes new writes.
    emma->setText(TMBook::Author, QStringLiteral("Jane Austen"));
    QVERIFY(!context->save());
}

void TestStore::damagedStoreIsLoggedAndLeftUntouched_data()
{
    // The tag picks the branch that prepares the file. "folder" has no test of its own and lands
    // in the final else, so a new tag without a branch would silently repeat that case.
    QTest::addColumn<QByteArray>("damage");
    QTest::newRow("not a database") << QByteArray("text");
    QTest::newRow("truncated database") << QByteArray("truncate");
    QTest::newRow("header only") << QByteArray("header");
    QTest::newRow("folder cannot be made") << QByteArray("folder");
    QTest::newRow("damaged page") << QByteArray("page");
    QTest::newRow("newer schema version") << QByteArray("newer");
    // Found by fuzzing: a sound database whose table lacks a column; opening
    // it for writing used to switch its log mode before the read failed.
    QTest::newRow("column renamed") << QByteArray("schema");
    QTest::newRow("column renamed in a file of the first version") << QByteArray("schema-v1");
    QTest::newRow("negative schema version") << QByteArray("negative");
}

// Every kind of damage must end the same way: an error is reported and logged, the app works on in
// memory, and the file keeps its bytes with no log files beside it.
void TestStore::damagedStoreIsLoggedAndLeftUntouched()
{
    QFETCH(QByteArray, damage);
    TestEnvironment env;
    QString path = env.storePath();
    if (damage == "text") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // At 6,800 bytes this is far longer than SQLite's 100-byte header, so it is refused for
        // its content and not for being short.
        f.write(QByteArray("My reading notes, not a database.\n").repeated(200));
    } else if (damage == "page" || damage == "newer" || damage == "schema" || damage == "schema-v1" ||
               damage == "negative") {
        writeBooks(path, 200);
        if (damage == "negative") {
            // Leaving write-ahead logging folds the log into the file and records the mode in its
            // header. If opening switched the mode back before refusing, the digest would differ.
            QVERIFY(execOn(path, "PRAGMA journal_mode=DELETE; PRAGMA user_version = -1"));
        } else if (damage == "schema" || damage == "schema-v1") {
            // (A file of the first version is upgraded when opened: it is
            // checked before that.)
            QVERIFY(execOn(path, damage == "schema-v1" ? "PRAGMA user_version = 1" : "SELECT 1"));
            // Edits the stored CREATE TABLE text, which writable_schema permits. The rows stay
            // whole, but the table no longer has a column called sync_deleted, so only a check of
            // the columns can notice.
            QVERIFY(execOn(path, "PRAGMA journal_mode=DELETE; PRAGMA writable_schema=ON;"
                                 "UPDATE sqlite_master SET sql = replace(sql, 'sync_deleted', 'sync_xeleted')"
                                 " WHERE name = 'TMBook'"));
        } else if (damage == "newer") {
            QVERIFY(execOn(path, "PRAGMA user_version = 99"));
        } else {
            // A page in the middle of the books overwritten: the header still
            // matches the file's size.
            QByteArray bytes = readAll(path);
            // Makes sure the overwritten page lies well inside the file: the change starts at byte
            // 32,768, and more than 65,536 bytes must exist. The 200 books hold 100,000 characters
            // of text, which is enough.
            QVERIFY(bytes.size() > qsizetype(16) * 4096);
            bytes.replace(qsizetype(8) * 4096, 4096, QByteArray(4096, '\x5a'));
            QVERIFY(writeAll(path, bytes));
        }
    } else if (damage == "truncate" || damage == "header") {
        {
            // The scope closes the writer before the file is cut.
            PersistenceController writer(path);
            for (int i = 0; i < 200; ++i)
                writer.viewContext()->insertBook()->setText(TMBook::About, QString(500, 'x'));
            QVERIFY(!writer.viewContext()->save());
        }
        // Moves everything from the log into the file and empties the log, so the part cut off
        // below cannot be recovered from there.
        QVERIFY(execOn(path, "PRAGMA wal_checkpoint(TRUNCATE)"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // 100 bytes is exactly SQLite's file header, with no page complete. Cutting to half keeps
        // the header, which then counts more pages than the file has.
        QVERIFY(f.resize(damage == "header" ? 100 : f.size() / 2));
    } else {
        // The data folder sits below a plain file, so it can never be created.
        QFile blocker(env.dataDir() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("x");
        path = env.dataDir() + "/blocker/Tomely/Tomely.sqlite";
    }
    // For "folder" the path cannot be opened, so this is empty and must still be empty at the end.
    const QByteArray before = fileDigest(path);

    PersistenceController controller(path);
    QVERIFY(controller.loadError());
    QVERIFY(env.log.anyStartsWith(QStringLiteral("Unresolved error ")));
    // last() needs a non-empty list, which the check above ensures, since a failed QVERIFY leaves
    // the test.
    const QString logged = env.log.lines.last();
    QVERIFY2(logged.contains(", {"), qPrintable(logged));
    QVERIFY(controller.viewContext()->books().isEmpty());

    // The app goes on: a new book lives in memory, its save fails with an error.
    TMBook *book = controller.viewContext()->insertBook();
    book->setText(TMBook::Title, QStringLiteral("Dune"));
    // The save must report an error rather than write into the refused file or start a new one in
    // its place.
    QVERIFY(controller.viewContext()->save());
    QCOMPARE(controller.viewContext()->books().size(), 1);

    // Compared while the controller is still open, after a failed save, so neither opening nor
    // saving may have touched the file.
    QCOMPARE(fileDigest(path), before);
    QVERIFY(!QFile::exists(path + "-wal"));
    QVERIFY(!QFile::exists(path + "-shm"));
}

void TestStore::killedWriterNeverLosesAReportedSave()
{
    TestEnvironment env;
    QProcess writer;
    // Keeps error output out of the stream that is searched for "saved " lines, and leaves it to
    // explain a failure below.
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    writer.start(TOMELY_STORE_WRITER, {env.storePath()});
    QVERIFY(writer.waitForStarted());
    int lastReported = 0;
    // Stops after 40 reported saves, or when 10 seconds pass without output, so a stuck writer
    // fails the next check instead of hanging the test.
    while (lastReported < 40 && writer.waitForReadyRead(10'000)) {
        // Takes whole lines only; half a line could turn "saved 41" into 4.
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            if (line.startsWith("saved "))
                lastReported = line.mid(6).toInt();
        }
    }
    QVERIFY2(lastReported >= 40, writer.readAllStandardError().constData());
    writer.kill(); // SIGKILL in the middle of the next save
    // The file may be examined only when the process is really gone and can no longer write.
    QVERIFY(writer.waitForFinished());
    // Lines written before the kill may still wait in the pipe.
    for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
        if (line.startsWith("saved "))
            lastReported = line.mid(6).toInt();
    }

    QCOMPARE(integrityOf(env.storePath()), QStringLiteral("ok"));
    PersistenceController reopened(env.storePath());
    QVERIFY(!reopened.loadError());
    ObjectContext *context = reopened.viewContext();
    // There may be one more book than reported: the save under way at the kill can be complete in
    // the file before its line was printed.
    QVERIFY(context->books().size() >= lastReported);
    for (int n = 1; n <= lastReported; ++n) {
        TMBook *book = findTitle(context, QStringLiteral("Book %1").arg(n));
        QVERIFY2(book, qPrintable(QStringLiteral("Book %1 was reported saved but is missing").arg(n)));
        // The last reported book is checked for its presence only: with 41 reported, the summaries
        // of books 1 to 40 are compared.
        if (n < lastReported)
            QCOMPARE(book->text(TMBook::Summary), QStringLiteral("Summary of book %1").arg(n));
    }
}

void TestStore::storeWithPagesOnlyInTheLogOpens()
{
    // Killed in the middle of a checkpoint: the file's header already counts
    // pages that so far only the write-ahead log holds.
    TestEnvironment env;
    const QString path = env.storePath();
    writeBooks(path, 60);
    const QString crashed = env.dataDir() + "/crashed/Tomely.sqlite";
    QVERIFY(QDir().mkpath(env.dataDir() + "/crashed"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "PRAGMA wal_autocheckpoint=0;"
                          "UPDATE TMBook SET summary = title || ': ' || hex(zeroblob(3000))",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // What a kill leaves while the changes are committed to the log only...
    QVERIFY(writeAll(crashed + "-wal", readAll(path + "-wal")));
    // Must come after the log is copied: closing the last connection folds the log into the file
    // and deletes it.
    sqlite3_close(db);
    // ...and the file half way through copying them in.
    const QByteArray checkpointed = readAll(path);
    // The first half of the finished file has the final header but lacks the later pages, which
    // only the copied log can supply.
    QVERIFY(writeAll(crashed, checkpointed.left(checkpointed.size() / 2)));
    // SQLite stores the numbers in its header with the high byte first, whatever the machine uses.
    const auto headerWord = [&checkpointed](int at) {
        return qFromBigEndian<quint32>(checkpointed.constData() + at);
    };
    // Offset 28 holds the database size in pages. The check proves the setup: the header must
    // claim more bytes than the cut file has, or the test would not reach the case it is for.
    QVERIFY(qint64(headerWord(28)) * 4096 > checkpointed.size() / 2);

    PersistenceController controller(crashed);
    QVERIFY2(!controller.loadError(),
             qPrintable(controller.loadError() ? controller.loadError()->details : ""));
    QCOMPARE(controller.viewContext()->books().size(), 60);
    // The zeros were written by the update only, so finding them in each book shows that the log
    // was read and not just the cut file.
    for (TMBook *book : controller.viewContext()->books())
        QVERIFY(book->text(TMBook::Summary)->startsWith(*book->title() + ": 0000"));
    QVERIFY(!controller.viewContext()->save());
}

void TestStore::fullDiskLosesNoReportedSave()
{
    TestEnvironment env;
    const QString disk = env.dataDir() + "/disk";
    QVERIFY(QDir().mkpath(disk));
    const QByteArray diskPath = QFile::encodeName(disk);
    // Mounting needs rights that an ordinary user often lacks, so the test is skipped, not failed,
    // without them.
    if (::mount("tmpfs", diskPath.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
        QSKIP(qPrintable(QStringLiteral("A small disk for this test could not be mounted: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    // Runs on every way out, including a failed QVERIFY, and before env is destroyed, as env was
    // declared earlier. MNT_DETACH lets the unmount succeed even while a file there is still open.
    const auto unmount = qScopeGuard([&diskPath] { ::umount2(diskPath.constData(), MNT_DETACH); });
    // Other files on the same disk; deleting them frees the space later.
    const QString filler = disk + "/other-files";
    // Takes a quarter of the 1 MB disk, space that the test can give back later without touching
    // the store.
    QVERIFY(writeAll(filler, QByteArray(qsizetype(256) * 1024, 'f')));
    const QString path = disk + "/Tomely.sqlite";

    int lastReported = 0;
    StoreResult failure;
    {
        PersistenceController controller(path);
        QVERIFY(!controller.loadError());
        ObjectContext *context = controller.viewContext();
        // The limit only guards against an endless loop: 1,999 books of 3,000 characters are
        // almost 6 MB, so the 1 MB disk must fill up first.
        for (int n = 1; n < 2000 && !failure; ++n) {
            TMBook *book = context->insertBook();
            book->setId(QUuid::createUuid());
            book->setText(TMBook::Title, QStringLiteral("Book %1").arg(n));
            book->setText(TMBook::About, QString(3000, QLatin1Char('a' + n % 26)));
            failure = context->save();
            if (!failure)
                lastReported = n;
        }
    } // closing tries to fold the log into the file on the full disk
    QVERIFY(failure);
    // Some saves must have succeeded before the disk filled, or there would be nothing to lose.
    QVERIFY(lastReported > 10);

    QVERIFY(QFile::remove(filler));
    PersistenceController reopened(path);
    QVERIFY2(!reopened.loadError(), qPrintable(reopened.loadError() ? reopened.loadError()->details : ""));
    ObjectContext *context = reopened.viewContext();
    // Only the saves reported as done are promised; the book whose save failed may be missing.
    for (int n = 1; n <= lastReported; ++n)
        QVERIFY2(findTitle(context, QStringLiteral("Book %1").arg(n)),
                 qPrintable(QStringLiteral("Book %1 lost").arg(n)));
    // With space free again the store must take new writes, not merely be readable.
    context->insertBook()->setText(TMBook::Title, QStringLiteral("After"));
    QVERIFY(!context->save());
    QCOMPARE(integrityOf(path), QStringLiteral("ok"));
}

void TestStore::fullDiskAtStartIsToldAsFull()
{
    TestEnvironment env;
    const QString disk = env.dataDir() + "/disk";
    QVERIFY(QDir().mkpath(disk));
    const QByteArray diskPath = QFile::encodeName(disk);
    if (::mount("tmpfs", diskPath.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
        QSKIP(qPrintable(QStringLiteral("A small disk for this test could not be mounted: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    const auto unmount = qScopeGuard([&diskPath] { ::umount2(diskPath.constData(), MNT_DETACH); });
    const QString path = disk + "/Tomely.sqlite";
    // Written while there is still room, so the store itself is sound and only the lack of space
    // can stop it from opening.
    writeBooks(path, 3);
    const QByteArray before = fileDigest(path);
    // Other files take the rest of the disk.
    {
        QFile filler(disk + "/other-files");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'f');
        // Small blocks with a flush after each go on until less than 1,024 bytes can be added;
        // without the flush, the buffer would hide the failing write.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    PersistenceController controller(path);
    const StoreResult &error = controller.loadError();
    QVERIFY(error);
    // The kind has to tell a full disk from a damaged file, since the file is fine and opens again
    // once there is space.
    QVERIFY2(error->kind == StoreError::Kind::DiskFull, qPrintable(error->details));
    QVERIFY2(error->description.contains(QStringLiteral("the disk is full")), qPrintable(error->description));
    QCOMPARE(fileDigest(path), before);
}

void TestStore::mutatedStoresAreReadOrLeftUntouched()
{
    // Each copy with a few bytes changed either opens as a sound store or is
    // refused and stays exactly as it was, whatever is saved afterwards.
    TestEnvironment env;
    const QString basePath = env.dataDir() + "/base.sqlite";
    writeBooks(basePath, 40);
    const QByteArray base = readAll(basePath);
    QVERIFY(!base.isEmpty());
    // The fixed seed gives the same changes on every run, so the copy number in a failure message
    // leads back to the same bytes.
    QRandomGenerator random(20);
    int refused = 0;
    for (int i = 0; i < 150; ++i) {
        QByteArray bytes = base;
        // The upper bound is excluded, so 1 to 8 bytes are replaced, anywhere in the file, header
        // included. A replacement may equal the old byte, so a copy can also stay as it was.
        for (int k = random.bounded(1, 9); k > 0; --k)
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
        const QString path = env.dataDir() + QStringLiteral("/mutated-%1.sqlite").arg(i);
        QVERIFY(writeAll(path, bytes));
        QString why;
        {
            PersistenceController controller(path);
            // A copy that opens is not examined further; the checks below concern refused ones.
            if (!controller.loadError())
                continue;
            // Copied out because the controller is gone by the time the messages below need the
            // text.
            why = controller.loadError()->details;
            ++refused;
            controller.viewContext()->insertBook()->setText(TMBook::Title, QStringLiteral("Dune"));
            QVERIFY(controller.viewContext()->save());
        }
        // Compared after the controller has closed, so closing must not write to a refused file
        // either.
        QVERIFY2(readAll(path) == bytes, qPrintable(QStringLiteral("copy %1 was changed").arg(i)));
        QVERIFY2(!QFile::exists(path + "-wal"), qPrintable(why));
        QVERIFY2(!QFile::exists(path + "-shm"), qPrintable(why));
    }
    // Without a single refusal the checks inside the loop would never have run, and the test would
    // pass without proving anything.
    QVERIFY(refused > 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
