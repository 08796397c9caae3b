/*
 * Checks that a library survives the way out to a JSON backup or Markdown files and, for the
 * backup, the way back in. The restore tests build SyncRows by hand or take them from books with
 * LibraryBackup::rowOf, and hand them to LibraryRestore::restore as a file, a device or parsed
 * Contents. Its result is a variant: a RestoreSummary on success, a QString with the error
 * otherwise. Reopening a Library then shows what reached the SQLite file instead of what sits in
 * memory. The Markdown tests use an ObjectContext without a store and compare text and file names.
 * No state is shared between tests, so their order is free.
 */
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/syncledger.h"
#include "transfer/libraryexport.h"
#include "transfer/libraryrestore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The error text a result carries, empty when it carries a value.
template <typename Variant> QString errorOf(const Variant &result)
{
    // get_if gives a null pointer when the variant holds something else, so this can also be
    // called on a success, where std::get would throw.
    const QString *error = std::get_if<QString>(&result);
    return error ? *error : QString();
}

// A library in its own temporary folder. Members are destroyed in reverse order, so the controller
// goes before the folder that holds its database file; swapping the two would remove the folder
// under an open store.
struct Library
{
    QTemporaryDir dir;
    std::unique_ptr<PersistenceController> controller;
    Library() { open(); }
    void open()
    {
        controller = std::make_unique<PersistenceController>(dir.filePath(QStringLiteral("Tomely.sqlite")));
    }
    // The old controller is destroyed before the new one is made. Without the reset, make_unique
    // would build the second controller on the same file while the first still exists. Contexts
    // and books obtained earlier belong to the old controller, so tests carry ids or SyncRows
    // across this call, not pointers.
    void reopen()
    {
        controller.reset();
        open();
    }
    ObjectContext *context() { return controller->viewContext(); }
    // Counts the rows waiting for sync, asking for at most 1000, far more than the tests using it
    // create. A failed read gives -1, which cannot pass for a real count.
    int pendingCount()
    {
        QList<SyncRow> rows;
        if (context()->store()->sync().pendingSyncRows(0, 1000, rows))
            return -1;
        return int(rows.size());
    }
};

// The book is inserted but not saved; the caller calls save() when the store has to know about it.
// The random id is what later finds the book again after a reopen.
TMBook *addBook(ObjectContext *context, const QString &title)
{
    TMBook *book = context->insertBook();
    book->setId(QUuid::createUuid());
    book->setText(TMBook::Title, title);
    return book;
}

// Names the fields in which two rows differ, for the message of a failed sameContent check. A
// field counts as different when its value or its change time differs, so equal text with another
// time is still listed.
QString differences(const SyncRow &a, const SyncRow &b)
{
    QStringList out;
    if (a.id != b.id)
        out.append(QStringLiteral("id"));
    // The id is a member of the row and was compared above, so its slot among the attributes is
    // passed over.
    for (int i = 0; i < TMBook::AttributeCount; ++i) {
        if (i == TMBook::Id)
            continue;
        // Validity is compared first because an absent value and an empty string are different
        // content: an invalid QVariant against "" is reported, two invalid ones are equal and
        // leave the decision to the times.
        const bool same = a.values[i].isValid() == b.values[i].isValid() &&
                          (!a.values[i].isValid() || a.values[i] == b.values[i]);
        if (!same || a.times[i] != b.times[i])
            out.append(TMBook::attributeName(TMBook::Attribute(i)));
    }
    return out.join(QStringLiteral(", "));
}

// Builds a backup without LibraryBackup::write, so that a test can choose values and change times
// freely. QJsonObject keeps its keys sorted, so the text has "books" before "format" and
// "version": a reader that takes the file as a stream meets the books before it knows what kind of
// file it has.
QByteArray backupOf(const QList<SyncRow> &rows)
{
    QJsonArray books;
    for (const SyncRow &row : rows)
        books.append(SyncDocument::fromRow(row));
    QJsonObject root{{QStringLiteral("format"), QStringLiteral("tomely-library")},
                     {QStringLiteral("version"), 1},
                     {QStringLiteral("exportedAt"), QStringLiteral("2026-01-02T03:04:05.006Z")},
                     {QStringLiteral("books"), books}};
    return QJsonDocument(root).toJson();
}

// True when the file opened and took the full data. The QFile closes as the function returns,
// which flushes its buffer, so a restore that follows reads the complete content.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// Qt Test runs the private slots as test functions; a slot ending in _data fills the table for the
// test of the same name, which then runs once for each row.
class TestLibraryTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsEveryAttributeAndChangeTime();
    void restoreMergesByNewerChange();
    void restoreBringsBackABookDeletedHere();
    void refusesWhatIsNotABackup_data();
    void refusesWhatIsNotABackup();
    void skipsUnreadableEntries();
    void restoreShortensAbsurdFields();
    void takesIdsInEveryFormAskTakes();
    void restoresInBatches();
    void restoresIntoAStoreWithoutBooksLoaded();
    void markdownOfABook();
    void fileNames_data();
    void fileNames();
    void markdownFolderStaysInsideAndOverwritesNothing();
};

// Writes three books to a backup and restores them into an empty library, comparing values and
// change times attribute by attribute. The source is read again from its store first, so the
// comparison starts from saved data.
void TestLibraryTransfer::roundTripKeepsEveryAttributeAndChangeTime()
{
    Library source;
    ObjectContext *context = source.context();
    TMBook *full = addBook(context, QStringLiteral("L’Étranger — «roman»"));
    // The number is 2^53 + 1. Passed through a double it would come back as 9007199254740992, and
    // the comparison at the end would fail.
    full->setBookID(9'007'199'254'740'993LL); // beyond double precision
    full->setText(TMBook::Author, QStringLiteral("Albert Camus"));
    full->setText(TMBook::CoverURL, QStringLiteral("https://covers.example/1.jpg"));
    full->setText(TMBook::ReleaseDate, QStringLiteral("1942-05-19T07:00:00Z"));
    full->setText(TMBook::StoreURL, QStringLiteral("https://store.example/1"));
    full->setTimestamp(QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15, 123), Qt::UTC));
    // Fills the attributes from About to the last one, each with its own number in the text, so
    // that two swapped fields would show. Line breaks, quotes and the tab need escaping in JSON,
    // and the book emoji lies beyond 16 bits.
    for (int a = TMBook::About; a < TMBook::AttributeCount; ++a)
        full->setText(TMBook::Attribute(a),
                      QStringLiteral("Answer %1\n\n* with \"quotes\", émojis 📚 and a\ttab").arg(a));
    TMBook *sparse = addBook(context, QStringLiteral("Sparse"));
    sparse->setText(TMBook::Notes, QString()); // present but empty is not absent
    addBook(context, QStringLiteral("Title only"));
    // save() returns something that tests true on failure, so the negated check means success.
    // open() and pendingSyncRows() are used in the same way.
    QVERIFY(!context->save());
    const qint64 savedAt = QDateTime::currentMSecsSinceEpoch();
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > savedAt); // a later change time for the edit below
    full->setText(TMBook::Summary, QStringLiteral("Edited summary"));
    QVERIFY(!context->save());
    // Taken now because the book itself may not be used after the reopen.
    const QUuid fullId = full->id();

    source.reopen();
    QHash<QUuid, SyncRow> before;
    for (const TMBook *book : source.context()->books())
        before.insert(book->id(), LibraryBackup::rowOf(book));
    QCOMPARE(before.size(), 3);
    // Makes sure the data can catch a mistake: Summary was edited in a later millisecond than
    // Synopsis, so a restore that gave a book one common change time would not match.
    QVERIFY(before.value(fullId).times[TMBook::Summary] > before.value(fullId).times[TMBook::Synopsis]);

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("library.json"));
    QCOMPARE(LibraryBackup::write(path, source.context()->books()), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(root.value(QStringLiteral("format")).toString(), QStringLiteral("tomely-library"));
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 1);
    QVERIFY(QDateTime::fromString(root.value(QStringLiteral("exportedAt")).toString(), Qt::ISODateWithMs)
                .isValid());
    QCOMPARE(root.value(QStringLiteral("books")).toArray().size(), 3);
    QVERIFY(
        !root.value(QStringLiteral("books")).toArray().first().toObject().contains(QStringLiteral("_rev")));

    // Into an empty library.
    Library target;
    auto restored = LibraryRestore::restore(target.context(), path);
    QVERIFY2(std::holds_alternative<RestoreSummary>(restored), qPrintable(errorOf(restored)));
    const RestoreSummary summary = std::get<RestoreSummary>(restored);
    QCOMPARE(summary.added, 3);
    QCOMPARE(summary.updated, 0);
    QCOMPARE(summary.unchanged, 0);
    QVERIFY(summary.unreadableEntries.isEmpty());
    QCOMPARE(target.context()->books().size(), 3); // shown at once
    QCOMPARE(target.pendingCount(), 3);            // and waiting for sync

    // From here on the books come from the target's file, so a value or time that was merged in
    // memory but not stored would be found missing.
    target.reopen();
    QCOMPARE(target.context()->books().size(), 3);
    for (const TMBook *book : target.context()->books()) {
        const SyncRow after = LibraryBackup::rowOf(book);
        QVERIFY(before.contains(after.id));
        QVERIFY2(after.sameContent(before.value(after.id)),
                 qPrintable(differences(after, before.value(after.id))));
    }

    // The same backup again changes nothing.
    restored = LibraryRestore::restore(target.context(), path);
    QCOMPARE(std::get<RestoreSummary>(restored).unchanged, 3);
    QCOMPARE(std::get<RestoreSummary>(restored).added, 0);
    QCOMPARE(target.context()->books().size(), 3);
}

// Merging goes attribute by attribute, not book by book: one book keeps its title from here and
// takes its notes and quotes from the backup. A book missing from the backup stays.
void TestLibraryTransfer::restoreMergesByNewerChange()
{
    Library library;
    ObjectContext *context = library.context();
    TMBook *edited = addBook(context, QStringLiteral("Edited here"));
    edited->setText(TMBook::Notes, QStringLiteral("Old notes"));
    TMBook *same = addBook(context, QStringLiteral("Same"));
    TMBook *onlyHere = addBook(context, QStringLiteral("Only here"));
    QVERIFY(!context->save());
    const QUuid editedId = edited->id();
    const QUuid onlyHereId = onlyHere->id();

    // The row is a copy, so the changes below leave the book in the library as it is. Starting
    // from its real id and times makes the shifts of 60,000 ms fall clearly before and after the
    // local edits.
    SyncRow fromBackup = LibraryBackup::rowOf(edited);
    const qint64 titleTime = fromBackup.times[TMBook::Title];
    fromBackup.values[TMBook::Title] = QStringLiteral("Older title");
    fromBackup.times[TMBook::Title] = titleTime - 60'000;
    fromBackup.values[TMBook::Notes] = QStringLiteral("Newer notes");
    fromBackup.times[TMBook::Notes] = fromBackup.times[TMBook::Notes] + 60'000;
    fromBackup.values[TMBook::Quotes] = QStringLiteral("Quotes only in the backup");
    // This book never had quotes here, so even a very early change time is enough for the backup's
    // text to be taken.
    fromBackup.times[TMBook::Quotes] = 1000;
    SyncRow newBook;
    newBook.id = QUuid::createUuid();
    newBook.values[TMBook::Title] = QStringLiteral("New from backup");
    newBook.values[TMBook::BookID] = qint64(42);
    newBook.times[TMBook::Title] = 5000;
    newBook.times[TMBook::BookID] = 5000;

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("backup.json"));
    // Three entries for three outcomes: the edited book is updated, the one passed on as it stands
    // is unchanged, and the one with a fresh id is added. With the book that is only here, the
    // library ends up with 4.
    QVERIFY(writeFile(path, backupOf({fromBackup, LibraryBackup::rowOf(same), newBook})));

    auto restored = LibraryRestore::restore(context, path);
    QVERIFY2(std::holds_alternative<RestoreSummary>(restored), qPrintable(errorOf(restored)));
    const RestoreSummary summary = std::get<RestoreSummary>(restored);
    QCOMPARE(summary.added, 1);
    QCOMPARE(summary.updated, 1);
    QCOMPARE(summary.unchanged, 1);

    for (int pass = 0; pass < 2; ++pass) {
        // The context is fetched anew on each pass, because the reopen at the end of the loop
        // destroys the controller behind the earlier one.
        ObjectContext *c = library.context();
        QCOMPARE(c->books().size(), 4); // nothing deleted
        QVERIFY(c->bookWithId(onlyHereId));
        const TMBook *merged = c->bookWithId(editedId);
        QVERIFY(merged);
        QCOMPARE(merged->title(), QStringLiteral("Edited here")); // the newer local change
        QCOMPARE(merged->changeTime(TMBook::Title), titleTime);
        QCOMPARE(merged->text(TMBook::Notes), QStringLiteral("Newer notes"));
        QCOMPARE(merged->changeTime(TMBook::Notes), fromBackup.times[TMBook::Notes]);
        QCOMPARE(merged->text(TMBook::Quotes), QStringLiteral("Quotes only in the backup"));
        const TMBook *added = c->bookWithId(newBook.id);
        QVERIFY(added);
        QCOMPARE(added->bookID(), 42);
        QCOMPARE(added->changeTime(TMBook::Title), 5000);
        library.reopen(); // the second pass reads what was stored
    }
}

// A deletion does not win over a backup, although it happened after the changes recorded there.
// The book returns under its old id with its old values and times, and counts as added, not
// updated.
void TestLibraryTransfer::restoreBringsBackABookDeletedHere()
{
    Library library;
    TMBook *book = addBook(library.context(), QStringLiteral("Deleted here"));
    book->setText(TMBook::Notes, QStringLiteral("Notes"));
    QVERIFY(!library.context()->save());
    // Copied while the book still exists; after deleteBook the pointer may no longer be used.
    const SyncRow saved = LibraryBackup::rowOf(book);
    library.context()->deleteBook(book);
    QVERIFY(!library.context()->save());
    QCOMPARE(library.context()->books().size(), 0);

    // Contents can be filled directly, which leaves out the file and the parser and tests the
    // merge alone.
    LibraryBackup::Contents backup;
    backup.rows = {saved};
    const auto restored = LibraryRestore::restore(library.context(), backup);
    QVERIFY2(std::holds_alternative<RestoreSummary>(restored), qPrintable(errorOf(restored)));
    QCOMPARE(std::get<RestoreSummary>(restored).added, 1);
    library.reopen();
    QCOMPARE(library.context()->books().size(), 1);
    const TMBook *back = library.context()->bookWithId(saved.id);
    QVERIFY(back);
    QVERIFY2(LibraryBackup::rowOf(back).sameContent(saved),
             qPrintable(differences(LibraryBackup::rowOf(back), saved)));
}

// Each row holds the bytes of a file and a part of the expected message. Plain literals streamed
// into a QString column are read as UTF-8, so the curly apostrophe has to match the one in the
// message.
void TestLibraryTransfer::refusesWhatIsNotABackup_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");
    // A backup of no books is valid in itself. Half of its bytes begin correctly and then stop, so
    // it is the missing end that gets refused.
    const QByteArray good = backupOf({});
    QTest::newRow("broken JSON") << good.left(good.size() / 2) << "isn’t a Tomely library backup";
    QTest::newRow("CSV") << QByteArray("Title,Author\nDune,Herbert\n") << "isn’t a Tomely library backup";
    QTest::newRow("another format") << QByteArray(R"({"format":"other","version":1,"books":[]})")
                                    << "isn’t a Tomely library backup";
    QTest::newRow("no version") << QByteArray(R"({"format":"tomely-library","books":[]})")
                                << "isn’t a Tomely library backup";
    // The format is right and just the version is above 1, so this file gets a message of its own
    // instead of being called no backup.
    QTest::newRow("later version") << QByteArray(R"({"format":"tomely-library","version":2,"books":[]})")
                                   << "newer version";
    QTest::newRow("books not a list") << QByteArray(R"({"format":"tomely-library","version":1,"books":{}})")
                                      << "isn’t a Tomely library backup";
    // Read as a stream: what follows the books is checked before a book is
    // written.
    QTest::newRow("broken after the books")
        << QByteArray(R"({"books":[{"title":"Early"}],"format":"tomely-library","version":1,"x":[1 2]})")
        << "isn’t a Tomely library backup";
    // The syntax is fine here, and the wrong format appears after an already accepted, empty list
    // of books.
    QTest::newRow("format after the books, another one")
        << QByteArray(R"({"books":[],"format":"other","version":1})") << "isn’t a Tomely library backup";
    // The 100 brackets are closed again, so this is well-formed JSON; it is the depth that has to
    // be refused.
    QTest::newRow("nested too deep") << QByteArray(R"({"format":"tomely-library","version":1,"books":[)") +
                                            QByteArray(100, '[') + QByteArray(100, ']') + "]}"
                                     << "isn’t a Tomely library backup";
}

// A refused file must leave the library as it was. Besides the book, the number of rows waiting
// for sync is compared, because a partial restore could leave work for sync behind.
void TestLibraryTransfer::refusesWhatIsNotABackup()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    Library library;
    addBook(library.context(), QStringLiteral("Kept"));
    QVERIFY(!library.context()->save());
    const int pending = library.pendingCount();

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("file.json"));
    QVERIFY(writeFile(path, data));
    const auto restored = LibraryRestore::restore(library.context(), path);
    // Checked before std::get<QString> below, which would throw if the restore had succeeded.
    QVERIFY(std::holds_alternative<QString>(restored));
    QVERIFY2(std::get<QString>(restored).contains(message), qPrintable(errorOf(restored)));
    library.reopen();
    QCOMPARE(library.context()->books().size(), 1);
    QCOMPARE(library.context()->books().first()->title(), QStringLiteral("Kept"));
    QCOMPARE(library.pendingCount(), pending);
}

// One bad entry does not cost the rest of the backup: it is left out and reported with its
// position and a reason, and the readable book still arrives.
void TestLibraryTransfer::skipsUnreadableEntries()
{
    SyncRow good;
    good.id = QUuid::createUuid();
    good.values[TMBook::Title] = QStringLiteral("Readable");
    good.times[TMBook::Title] = 7;
    QJsonObject badId = SyncDocument::fromRow(good);
    badId.insert(QStringLiteral("_id"), QStringLiteral("not-a-uuid"));
    QJsonObject badTitle = SyncDocument::fromRow(good);
    // A fresh id keeps this entry apart from the good one, so the number in place of a title is
    // the one thing wrong with it.
    badTitle.insert(QStringLiteral("_id"), SyncDocument::idText(QUuid::createUuid()));
    badTitle.insert(QStringLiteral("title"), 5);
    QJsonObject root = QJsonDocument::fromJson(backupOf({good})).object();
    // Positions are reported from 1: the bare text is entry 1, the bad id 2, the bad title 3. The
    // good entry comes last, which shows that reading goes on after a failure.
    QJsonArray books{QStringLiteral("text"), badId, badTitle,
                     root.value(QStringLiteral("books")).toArray().first()};
    root.insert(QStringLiteral("books"), books);

    const auto contents = LibraryBackup::parse(QJsonDocument(root).toJson());
    QVERIFY(std::holds_alternative<LibraryBackup::Contents>(contents));
    Library library;
    // What parse() could not read travels in Contents and comes out again in the summary of the
    // restore.
    const auto restored =
        LibraryRestore::restore(library.context(), std::get<LibraryBackup::Contents>(contents));
    const RestoreSummary summary = std::get<RestoreSummary>(restored);
    QCOMPARE(summary.added, 1);
    QCOMPARE(summary.unreadableEntries.size(), 3);
    QCOMPARE(summary.unreadableEntries[0].first, 1);
    QCOMPARE(summary.unreadableEntries[1].first, 2);
    QCOMPARE(summary.unreadableEntries[2].first, 3);
    QVERIFY(summary.unreadableEntries[2].second.contains(QStringLiteral("title")));
    QCOMPARE(library.context()->bookWithId(good.id)->title(), QStringLiteral("Readable"));
}

void TestLibraryTransfer::takesIdsInEveryFormAskTakes()
{
    // Lower case and braces, as `tomely ask` takes an id; stored as usual.
    const QUuid lower = QUuid::createUuid();
    const QUuid braced = QUuid::createUuid();
    SyncRow row;
    row.values[TMBook::Title] = QStringLiteral("Lower");
    row.times[TMBook::Title] = 3;
    row.id = lower;
    // fromRow writes the id in its usual form; the insert that follows replaces it with the
    // spelling under test.
    QJsonObject first = SyncDocument::fromRow(row);
    first.insert(QStringLiteral("_id"), lower.toString(QUuid::WithoutBraces).toLower());
    row.values[TMBook::Title] = QStringLiteral("Braced");
    row.id = braced;
    QJsonObject second = SyncDocument::fromRow(row);
    second.insert(QStringLiteral("_id"), braced.toString(QUuid::WithBraces));
    QJsonObject root = QJsonDocument::fromJson(backupOf({})).object();
    root.insert(QStringLiteral("books"), QJsonArray{first, second});

    const auto contents = LibraryBackup::parse(QJsonDocument(root).toJson());
    QVERIFY2(std::holds_alternative<LibraryBackup::Contents>(contents), qPrintable(errorOf(contents)));
    // The extra parentheses are needed: the comma in QPair<int, QString> would otherwise split the
    // macro's argument in two.
    QCOMPARE(std::get<LibraryBackup::Contents>(contents).unreadableEntries, (QList<QPair<int, QString>>()));
    Library library;
    const auto restored =
        LibraryRestore::restore(library.context(), std::get<LibraryBackup::Contents>(contents));
    QCOMPARE(std::get<RestoreSummary>(restored).added, 2);
    // Finding the books by QUuid shows that both spellings were read as the ids they stand for.
    QCOMPARE(library.context()->bookWithId(lower)->title(), QStringLiteral("Lower"));
    QCOMPARE(library.context()->bookWithId(braced)->title(), QStringLiteral("Braced"));
}

void TestLibraryTransfer::restoresInBatches()
{
    // More books than a batch, one of them twice in different batches and
    // one already here: every book arrives, each once, the newer edit wins.
    Library library;
    const QUuid here = addBook(library.context(), QStringLiteral("Here"))->id();
    QVERIFY(!library.context()->save());
    // Two full batches and 7 more make a third one necessary, so the last, incomplete batch is
    // tested as well.
    const int count = LibraryRestore::BatchSize * 2 + 7;
    QList<SyncRow> rows;
    for (int i = 0; i < count; ++i) {
        SyncRow row;
        // Entry 5 has the id of the book already here and change time 1, so its title "Book 5"
        // loses to "Here".
        row.id = i == 5 ? here : QUuid::createUuid();
        row.values[TMBook::Title] = QStringLiteral("Book %1").arg(i);
        row.times[TMBook::Title] = i == 5 ? 1 : 100; // older than the library's title
        rows.append(row);
    }
    // A second entry for book 1, with time 200 against 100. Appended last, it arrives in a later
    // batch than the first, when that one has already been handled.
    SyncRow again = rows[1];
    again.values[TMBook::Title] = QStringLiteral("Book 1, edited later");
    again.times[TMBook::Title] = 200;
    rows.append(again);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("backup.json"));
    QVERIFY(writeFile(path, backupOf(rows)));

    const auto restored = LibraryRestore::restore(library.context(), path);
    QVERIFY2(std::holds_alternative<RestoreSummary>(restored), qPrintable(errorOf(restored)));
    const RestoreSummary summary = std::get<RestoreSummary>(restored);
    // Each book counted once, as if its entries had merged first.
    QCOMPARE(summary.added, count - 1);
    // The entries hold count different ids, and one of them was here before: count - 1 added, 1
    // unchanged. The repeated entry raises neither number and is not an update, although its later
    // title is the one stored.
    QCOMPARE(summary.unchanged, 1);
    QCOMPARE(summary.updated, 0);
    QCOMPARE(library.context()->books().size(), count);
    library.reopen();
    QCOMPARE(library.context()->books().size(), count);
    QCOMPARE(library.context()->bookWithId(rows[1].id)->title(), QStringLiteral("Book 1, edited later"));
    QCOMPARE(library.context()->bookWithId(here)->title(), QStringLiteral("Here"));
}

void TestLibraryTransfer::restoresIntoAStoreWithoutBooksLoaded()
{
    // As the command line restores: into the store file, no objects made.
    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("Tomely.sqlite"));
    SyncRow row;
    row.id = QUuid::createUuid();
    row.values[TMBook::Title] = QStringLiteral("Straight in");
    row.times[TMBook::Title] = 9;
    const QString path = dir.filePath(QStringLiteral("backup.json"));
    QVERIFY(writeFile(path, backupOf({row})));
    {
        // The block ends the life of the store and the backup file before the
        // PersistenceController below opens the same database path.
        SqliteStore store(storePath);
        QVERIFY(!store.open());
        QFile backup(path);
        QVERIFY(backup.open(QIODevice::ReadOnly));
        // This overload takes the store and an opened device, so no ObjectContext is involved.
        const auto restored = LibraryRestore::restore(store, backup);
        QVERIFY2(std::holds_alternative<RestoreSummary>(restored), qPrintable(errorOf(restored)));
        QCOMPARE(std::get<RestoreSummary>(restored).added, 1);
    }
    PersistenceController controller(storePath);
    QCOMPARE(controller.viewContext()->books().size(), 1);
    QCOMPARE(controller.viewContext()->books().first()->title(), QStringLiteral("Straight in"));
}

void TestLibraryTransfer::markdownOfABook()
{
    // Without a store the books exist in memory only, which is enough for producing text.
    ObjectContext context(nullptr);
    TMBook *book = addBook(&context, QStringLiteral("Dune"));
    book->setText(TMBook::Author, QStringLiteral("Frank Herbert"));
    book->setText(TMBook::ReleaseDate, QStringLiteral("1965-08-01T07:00:00Z"));
    book->setText(TMBook::StoreURL, QStringLiteral("https://store.example/dune"));
    book->setText(TMBook::Themes, QStringLiteral("Power and ecology."));
    book->setText(TMBook::Synopsis, QStringLiteral("A desert planet."));
    // An answer made of blanks counts as none: no Quotes section appears in the expected text.
    book->setText(TMBook::Quotes, QStringLiteral("  "));
    // Themes is left out on purpose. Its heading falls back to the attribute's name, "themes",
    // while Synopsis gets the title given here.
    const QHash<TMBook::Attribute, QString> titles{{TMBook::Synopsis, QStringLiteral("Synopsis")}};

    // The year is taken from the release date. Synopsis comes before themes although it was set
    // later, so the order of the sections does not follow the order of the setText calls.
    QCOMPARE(MarkdownExport::markdownOf(book, titles),
             QStringLiteral(
                 "# Dune\n\n- Author: Frank Herbert\n- Year: 1965\n- Store: <https://store.example/dune>\n"
                 "\n## Synopsis\n\nA desert planet.\n"
                 "\n## themes\n\nPower and ecology.\n"));

    // The answer's own headings go below the tool's; code keeps its lines.
    book->setText(TMBook::Themes, QStringLiteral("# Power\n\nText.\n\n## Ecology\n```\n# not a heading\n```\n"
                                                 "### Water\n#hashtag"));
    // The answer's top heading moves to level 3, below the tool's level 2, and the others move by
    // the same two: Ecology from 2 to 4, Water from 3 to 5. "#hashtag" has no space after the sign
    // and the fenced line is code, so neither is a heading.
    QVERIFY(MarkdownExport::markdownOf(book, titles)
                .endsWith(QStringLiteral("\n## themes\n\n### Power\n\nText.\n\n#### Ecology\n```\n# not a "
                                         "heading\n```\n##### Water\n#hashtag\n")));
    // The highest heading is already at level 3, so there is nothing to shift.
    QCOMPARE(MarkdownExport::headingsFrom(QStringLiteral("### Already low\n#### Lower"), 3),
             QStringLiteral("### Already low\n#### Lower"));
    // The shift of two takes level 1 to 3, but level 6 stays, as Markdown has no deeper heading.
    QCOMPARE(MarkdownExport::headingsFrom(QStringLiteral("# Top\n###### Deepest"), 3),
             QStringLiteral("### Top\n###### Deepest"));
}

// The titles of one row are named one after the other with a shared set of taken names, so a name
// can depend on those before it.
void TestLibraryTransfer::fileNames_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("plain") << QStringList{QStringLiteral("Dune")} << QStringList{QStringLiteral("Dune.md")};
    // Slashes and leading dots do not reach the name, so a title cannot lead out of the folder:
    // "../../etc/passwd" ends as the plain name "etc passwd.md".
    QTest::newRow("folder parts") << QStringList{QStringLiteral("../../etc/passwd"),
                                                 QStringLiteral("/abs/path")}
                                  << QStringList{QStringLiteral("etc passwd.md"),
                                                 QStringLiteral("abs path.md")};
    // Refused characters vanish without leaving double or trailing spaces.
    QTest::newRow("refused characters") << QStringList{QStringLiteral("What? A: \"Novel\" <1>|*\\")}
                                        << QStringList{QStringLiteral("What A Novel 1.md")};
    // A leading dot would hide the file on Unix, so it goes. The other three titles have nothing
    // left and share "Untitled", numbered from the second on.
    QTest::newRow("hidden or empty") << QStringList{QStringLiteral(".hidden"), QStringLiteral(""),
                                                    QStringLiteral("..."), QStringLiteral("\n\t")}
                                     << QStringList{
                                            QStringLiteral("hidden.md"), QStringLiteral("Untitled.md"),
                                            QStringLiteral("Untitled 2.md"), QStringLiteral("Untitled 3.md")};
    // Names that differ in case alone count as the same, since on a file system that ignores case
    // one would replace the other. Each keeps its own spelling and gets the next number.
    QTest::newRow("same title without case")
        << QStringList{QStringLiteral("Dune"), QStringLiteral("DUNE"), QStringLiteral("dune")}
        << QStringList{QStringLiteral("Dune.md"), QStringLiteral("DUNE 2.md"), QStringLiteral("dune 3.md")};
    QTest::newRow("accents kept") << QStringList{QStringLiteral("L’Étranger")}
                                  << QStringList{QStringLiteral("L Étranger.md")};
    // Names are cut by bytes (file systems allow 255), between characters.
    QTest::newRow("long non-Latin title")
        << QStringList{QString(100, QChar(0x4E09)), QString(100, QChar(0x4E09))}
        << QStringList{QString(80, QChar(0x4E09)) + QStringLiteral(".md"),
                       QString(80, QChar(0x4E09)) + QStringLiteral(" 2.md")};
    const QString accented = QStringLiteral("e\u0301"); // a letter and its accent: one character
    const QString wide = QStringLiteral("\U00020000");  // a letter beyond 16 bits: two code units
    // Here a limit of 100 code units decides, not the bytes. "A" and 49 accented pairs make 99
    // units, and one more pair would make 101, so it is left out whole; 50 wide letters make
    // exactly 100.
    QTest::newRow("characters of several code points stay whole")
        << QStringList{QStringLiteral("A") + accented.repeated(60), wide.repeated(70)}
        << QStringList{QStringLiteral("A") + accented.repeated(49) + QStringLiteral(".md"),
                       wide.repeated(50) + QStringLiteral(".md")};
}

void TestLibraryTransfer::fileNames()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, names);
    // fileNameFor reads this set and adds the name it gives out, so one set has to serve the whole
    // row.
    QSet<QString> taken;
    QStringList got;
    for (const QString &title : titles) {
        got.append(MarkdownExport::fileNameFor(title, taken));
        // Measured in UTF-8 with number and extension. The longest case is the second non-Latin
        // title: 80 letters of 3 bytes are 240, and " 2.md" makes 245.
        QVERIFY(got.last().toUtf8().size() <= 255);
    }
    QCOMPARE(got, names);
}

// A file already in the folder counts as a taken name. The two books called Dune therefore become
// 2 and 3, and the user's own Dune.md keeps its content.
void TestLibraryTransfer::markdownFolderStaysInsideAndOverwritesNothing()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("export"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/Dune.md"), "mine"));

    ObjectContext context(nullptr);
    addBook(&context, QStringLiteral("Dune"));
    addBook(&context, QStringLiteral("Dune"));
    addBook(&context, QStringLiteral("../escape"));
    const auto written = MarkdownExport::write(folder, context.books(), {});
    QVERIFY2(std::holds_alternative<MarkdownExport::Written>(written), qPrintable(errorOf(written)));
    QCOMPARE(std::get<MarkdownExport::Written>(written).files, 3);
    QCOMPARE(std::get<MarkdownExport::Written>(written).failures, QStringList());

    QFile mine(folder + QStringLiteral("/Dune.md"));
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));
    // Sorted by name, "Dune 2.md" comes before "Dune.md" because a space sorts before a dot.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("Dune 2.md"), QStringLiteral("Dune 3.md"), QStringLiteral("Dune.md"),
                          QStringLiteral("escape.md")}));
    // The parent folder still holds nothing but the export folder, so "../escape" was not written
    // beside it.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("export")});
}

// Limits apply to the title and the store address, not to the answers. Passing Contents directly
// first shows that restore itself keeps the limits, without help from the parser.
void TestLibraryTransfer::restoreShortensAbsurdFields()
{
    SyncRow row;
    row.id = QUuid::createUuid();
    row.values[TMBook::BookID] = qint64(0);
    // 5 << 20 is 5,242,880 letters, of which a title of 1000 characters remains, the last one
    // being the ellipsis.
    row.values[TMBook::Title] = QString(5 << 20, QLatin1Char('t'));
    row.values[TMBook::StoreURL] =
        QStringLiteral("https://store.example/") + QString(10'000, QLatin1Char('s'));
    row.values[TMBook::Summary] = QStringLiteral("An answer is kept as it is.");
    row.times[TMBook::Title] = 7;
    LibraryBackup::Contents backup;
    backup.rows = {row};
    Library library;
    const auto restored = LibraryRestore::restore(library.context(), backup);
    QVERIFY2(std::holds_alternative<RestoreSummary>(restored), qPrintable(errorOf(restored)));
    library.reopen();
    const TMBook *book = library.context()->bookWithId(row.id);
    QVERIFY(book);
    QCOMPARE(book->title()->size(), 1000);
    QVERIFY(book->title()->endsWith(QChar(0x2026)));
    // The overlong address is dropped, not cut: the first part of an address would point somewhere
    // else.
    QCOMPARE(book->storeURL(), std::nullopt);
    QCOMPARE(book->text(TMBook::Summary), QStringLiteral("An answer is kept as it is."));

    // The same when the backup is read from its file, as a stream.
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("backup.json"));
    QVERIFY(writeFile(path, backupOf({row})));
    Library streamed;
    QVERIFY(std::holds_alternative<RestoreSummary>(LibraryRestore::restore(streamed.context(), path)));
    QCOMPARE(streamed.context()->bookWithId(row.id)->title()->size(), 1000);
    QCOMPARE(streamed.context()->bookWithId(row.id)->storeURL(), std::nullopt);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output has to be
// included because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestLibraryTransfer)
#include "tst_librarytransfer.moc"
