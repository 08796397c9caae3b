// What another process saves to the library file while the app runs: a
// second connection on the same file stands for it.
#include "fakes/logcapture.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/syncledger.h"
#include "store/syncrecord.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace {

TMBook *bookTitled(ObjectContext *context, const QString &title)
{
    for (TMBook *book : context->books()) {
        if (book->title() == title)
            return book;
    }
    return nullptr;
}

TMBook *addBook(ObjectContext *context, const QString &title)
{
    TMBook *book = context->insertBook();
    book->setId(QUuid::createUuid());
    book->setText(TMBook::Title, title);
    book->setTimestamp(QDateTime::currentDateTimeUtc());
    return book;
}

} // namespace

class TestOutsideChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    void takesInAddsChangesAndDeletions();
    void keepsNewerUnsavedChanges();
    void changesBeforeFollowingStartedAreTaken();
    void followsWhileRunning();
    void noticedFromTheFiles();
    void removedRowsAndReusedRowNumbers();
    void followsAStoreOfTheFirstVersion();
    void aLookBehindAShortenedLog();

private:
    QString path() const { return m_dir->path() + QStringLiteral("/Tomely.sqlite"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOutsideChanges::takesInAddsChangesAndDeletions()
{
    PersistenceController app(path());
    TMBook *own = addBook(app.viewContext(), QStringLiteral("Own"));
    QCOMPARE(app.viewContext()->save(), std::nullopt);
    BookFetchModel grid(app.viewContext());
    QSignalSpy saved(app.viewContext(), &ObjectContext::didSave);

    // Nothing from outside, and the app's own saves are not taken for such.
    QVERIFY(!app.container().takeOutsideChanges());
    own->setText(TMBook::Notes, QStringLiteral("own notes"));
    QCOMPARE(app.viewContext()->save(), std::nullopt);
    saved.clear();
    QVERIFY(!app.container().takeOutsideChanges());

    PersistenceController other(path());
    TMBook *dune = addBook(other.viewContext(), QStringLiteral("Dune"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    // Only the outside book is news, not the own one saved since the last look.
    own->setText(TMBook::Themes, QStringLiteral("own themes"));
    QCOMPARE(app.viewContext()->save(), std::nullopt);
    saved.clear();
    QSignalSpy ownChanged(own, &TMBook::changed);
    LogCapture log;
    QVERIFY(app.container().takeOutsideChanges());
    QVERIFY2(log.contains(QStringLiteral("Took in 1 change saved by another program")),
             qPrintable(log.lines.join(QLatin1Char('\n'))));
    QCOMPARE(ownChanged.size(), 0);
    QCOMPARE(grid.count(), 2);
    TMBook *seen = bookTitled(app.viewContext(), QStringLiteral("Dune"));
    QVERIFY(seen);
    QCOMPARE(seen->id(), dune->id());
    QVERIFY(!seen->hasChanges());
    // Sync is told, as after a save of the app's own.
    QCOMPARE(saved.size(), 1);
    QVERIFY(!app.container().takeOutsideChanges());

    // An answer stored there shows on the book here, with the signals the
    // grid and an open detail screen follow.
    QSignalSpy bookChanged(seen, &TMBook::changed);
    QSignalSpy attributeChanged(app.viewContext(), &ObjectContext::bookChanged);
    QCOMPARE(seen->text(TMBook::Summary), std::nullopt); // read once, as a shown screen does
    dune->setText(TMBook::Summary, QStringLiteral("About spice."));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(seen->text(TMBook::Summary), QStringLiteral("About spice."));
    QCOMPARE(bookChanged.size(), 1);
    QCOMPARE(attributeChanged.size(), 1);
    QCOMPARE(attributeChanged.first().at(1).toInt(), int(TMBook::Summary));
    QCOMPARE(own->text(TMBook::Notes), QStringLiteral("own notes"));

    // A deletion there takes the book out here.
    other.viewContext()->deleteBook(dune);
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(grid.count(), 1);
    QCOMPARE(bookTitled(app.viewContext(), QStringLiteral("Dune")), nullptr);
    QCOMPARE(saved.size(), 3);

    // The outside changes are this device's own: sync finds them pending.
    QList<SyncRow> pending;
    QCOMPARE(app.container().store()->sync().pendingSyncRows(0, 100, pending), std::nullopt);
    QCOMPARE(pending.size(), 2); // the own book and the deletion marker
}

void TestOutsideChanges::keepsNewerUnsavedChanges()
{
    PersistenceController app(path());
    addBook(app.viewContext(), QStringLiteral("Dune"));
    QCOMPARE(app.viewContext()->save(), std::nullopt);
    PersistenceController other(path());
    TMBook *there = bookTitled(other.viewContext(), QStringLiteral("Dune"));
    there->setText(TMBook::Themes, QStringLiteral("themes from outside"));
    there->setText(TMBook::Notes, QStringLiteral("notes from outside"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);

    // Typed here after the outside save, not saved yet.
    TMBook *here = bookTitled(app.viewContext(), QStringLiteral("Dune"));
    // A later change time than the outside save.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > there->changeTime(TMBook::Themes));
    here->setText(TMBook::Themes, QStringLiteral("themes typed here"));
    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(here->text(TMBook::Themes), QStringLiteral("themes typed here"));
    QCOMPARE(here->text(TMBook::Notes), QStringLiteral("notes from outside"));
    QVERIFY(here->hasChanges());
    QCOMPARE(app.viewContext()->save(), std::nullopt);

    PersistenceController reopened(path() /* a third look at the file */);
    TMBook *stored = bookTitled(reopened.viewContext(), QStringLiteral("Dune"));
    QCOMPARE(stored->text(TMBook::Themes), QStringLiteral("themes typed here"));
    QCOMPARE(stored->text(TMBook::Notes), QStringLiteral("notes from outside"));
}

void TestOutsideChanges::changesBeforeFollowingStartedAreTaken()
{
    // The books are read on a worker while the window comes up; what is saved
    // from outside after that read and before the following starts still
    // shows.
    PersistenceController app(path());
    app.readInBackground();
    BookFetchModel grid(app.viewContext());
    QCOMPARE(grid.count(), 0);
    PersistenceController other(path());
    addBook(other.viewContext(), QStringLiteral("Dune"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    app.followOutsideChanges();
    QTRY_COMPARE_WITH_TIMEOUT(grid.count(), 1, 2000);
}

void TestOutsideChanges::followsWhileRunning()
{
    PersistenceController app(path());
    BookFetchModel grid(app.viewContext());
    app.followOutsideChanges();
    PersistenceController other(path());
    addBook(other.viewContext(), QStringLiteral("Dune"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(grid.count(), 1, 2000);
    other.viewContext()->deleteBook(bookTitled(other.viewContext(), QStringLiteral("Dune")));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(grid.count(), 0, 2000);
}

void TestOutsideChanges::noticedFromTheFiles()
{
    // The look on a timer never comes during the test: each write is seen
    // from the store's files.
    PersistenceController app(path());
    BookFetchModel grid(app.viewContext());
    app.followOutsideChanges(3'600'000);
    PersistenceController other(path());
    for (const QString &title : {QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Ulysses")}) {
        addBook(other.viewContext(), title);
        QCOMPARE(other.viewContext()->save(), std::nullopt);
        QTRY_VERIFY(bookTitled(app.viewContext(), title));
    }
    bookTitled(other.viewContext(), QStringLiteral("Emma"))->setText(TMBook::Notes, QStringLiteral("notes"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    QTRY_COMPARE(bookTitled(app.viewContext(), QStringLiteral("Emma"))->text(TMBook::Notes),
                 QStringLiteral("notes"));
    QCOMPARE(grid.count(), 3);
}

void TestOutsideChanges::removedRowsAndReusedRowNumbers()
{
    // Sync on the other side drops rows outright; a book added there next
    // may get the number of the last row dropped.
    PersistenceController app(path());
    addBook(app.viewContext(), QStringLiteral("Dune"));
    TMBook *emma = addBook(app.viewContext(), QStringLiteral("Emma"));
    QCOMPARE(app.viewContext()->save(), std::nullopt);
    PersistenceController other(path());
    QVERIFY(!app.container().takeOutsideChanges());
    SyncWrite drop;
    drop.removals = {emma->id()};
    QCOMPARE(other.viewContext()->applySync(drop), std::nullopt);
    TMBook *added = addBook(other.viewContext(), QStringLiteral("Ulysses"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);

    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(bookTitled(app.viewContext(), QStringLiteral("Emma")), nullptr);
    QVERIFY(bookTitled(app.viewContext(), QStringLiteral("Dune")));
    TMBook *seen = bookTitled(app.viewContext(), QStringLiteral("Ulysses"));
    QVERIFY(seen);
    QCOMPARE(seen->id(), added->id());
    QCOMPARE(app.viewContext()->books().size(), 2);

    // Dropped once more and the number used again: the second book goes too.
    drop.removals = {added->id()};
    QCOMPARE(other.viewContext()->applySync(drop), std::nullopt);
    addBook(other.viewContext(), QStringLiteral("Walden"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(bookTitled(app.viewContext(), QStringLiteral("Ulysses")), nullptr);
    QVERIFY(bookTitled(app.viewContext(), QStringLiteral("Walden")));
    QCOMPARE(app.viewContext()->books().size(), 2);
}

void TestOutsideChanges::followsAStoreOfTheFirstVersion()
{
    // A library written before the store kept its change sequence: once
    // opened, what another process saves is found as in a new one.
    QVERIFY(QFile::copy(TOMELY_FIXTURES "/tomely-v1.sqlite", path()));
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
    PersistenceController app(path());
    QVERIFY(!app.loadError());
    QCOMPARE(app.viewContext()->books().size(), 2);
    PersistenceController other(path());
    QVERIFY(!other.loadError());
    bookTitled(other.viewContext(), QStringLiteral("Dune"))
        ->setText(TMBook::Notes, QStringLiteral("notes from outside"));
    other.viewContext()->deleteBook(bookTitled(other.viewContext(), QStringLiteral("Emma")));
    addBook(other.viewContext(), QStringLiteral("Ulysses"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);

    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(bookTitled(app.viewContext(), QStringLiteral("Dune"))->text(TMBook::Notes),
             QStringLiteral("notes from outside"));
    QCOMPARE(bookTitled(app.viewContext(), QStringLiteral("Emma")), nullptr);
    QVERIFY(bookTitled(app.viewContext(), QStringLiteral("Ulysses")));
    QCOMPARE(app.viewContext()->books().size(), 2);
    QVERIFY(!app.container().takeOutsideChanges());
}

void TestOutsideChanges::aLookBehindAShortenedLog()
{
    // The store keeps only the latest write of each record once the earlier
    // ones pile up; an app that has not looked since still finds every change.
    PersistenceController app(path());
    addBook(app.viewContext(), QStringLiteral("Emma"));
    QCOMPARE(app.viewContext()->save(), std::nullopt);
    PersistenceController other(path());
    QList<QUuid> passing;
    for (int i = 0; i < 1100; ++i)
        passing.append(addBook(other.viewContext(), QStringLiteral("Passing %1").arg(i))->id());
    TMBook *dune = addBook(other.viewContext(), QStringLiteral("Dune"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    dune->setText(TMBook::Notes, QStringLiteral("notes from outside"));
    QCOMPARE(other.viewContext()->save(), std::nullopt);
    SyncWrite drop;
    drop.removals = passing;
    QCOMPARE(other.viewContext()->applySync(drop), std::nullopt);
    auto logged = [this] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM TMBook_change", -1, &count, nullptr);
        const int n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
        sqlite3_finalize(count);
        sqlite3_close_v2(db);
        return n;
    };
    QVERIFY(logged() > 2 * 1100);
    {
        PersistenceController third(path()); // opening shortens the log
        QVERIFY(!third.loadError());
    }
    QCOMPARE(logged(), 1100 + 2); // each id once: the removed, Dune and Emma

    QVERIFY(app.container().takeOutsideChanges());
    QCOMPARE(bookTitled(app.viewContext(), QStringLiteral("Dune"))->text(TMBook::Notes),
             QStringLiteral("notes from outside"));
    QVERIFY(bookTitled(app.viewContext(), QStringLiteral("Emma")));
    QCOMPARE(app.viewContext()->books().size(), 2);
}

QTEST_GUILESS_MAIN(TestOutsideChanges)
#include "tst_outsidechanges.moc"
