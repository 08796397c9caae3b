/*
 * Checks what the user is told when a save to the SQLite library fails, that the change stays in
 * memory, and that it reaches the file once the cause is gone. Each test builds a Library with
 * "Dune" already stored, creates a SaveAlert on its context, and only then calls fail(), so that
 * the alert sees the failing saves. fail() returns a function that ends the cause. StoreResult is
 * true when it holds an error, so QVERIFY(context->save()) expects a failure. Where a test checks
 * the file, it closes the controller and reads through a new one.
 */
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/savealert.h"
#include "store/tmbook.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sqlite3.h>
#include <sys/mount.h>

// How a save is made to fail; each gives back what ends the cause.
enum class Fault { InjectedError, WriteLockHeld, FullDisk };
// Test data columns and QFETCH carry their values through Qt's metatype system, so the enum is
// made known to it.
Q_DECLARE_METATYPE(Fault)

class TestSaveAlert : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failedSaveIsShownKeptAndSavedAgain_data();
    void failedSaveIsShownKeptAndSavedAgain();
    void quittingWithUnsavedChangesAsks();
    void alertNamesWhatIsUnsaved();
};

namespace {

bool execOn(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A library in its own folder (on a small disk of its own for FullDisk),
// with one stored book, and the means to make its next saves fail.
class Library
{
public:
    // A failed mount does not stop the construction: the library then lies in a plain folder of
    // the ordinary disk. Callers must check mounted() before fail(Fault::FullDisk), which would
    // otherwise fill that disk.
    explicit Library(bool smallDisk)
    {
        m_folder = m_dir.path();
        if (smallDisk) {
            m_folder = m_dir.filePath(QStringLiteral("disk"));
            QDir().mkpath(m_folder);
            m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs",
                                MS_NOSUID | MS_NODEV, "size=1m") == 0;
            // Read straight after mount(), before another call can change errno; it means
            // something only when the mount failed.
            m_mountError = QString::fromLocal8Bit(std::strerror(errno));
        }
        controller = std::make_unique<PersistenceController>(path());
        book = context()->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Dune"));
        context()->save();
    }
    // The alert works on the controller's context, so it goes first. The disk is unmounted last,
    // after both connections are closed, but still before m_dir, destroyed after this body,
    // removes the folder below it.
    ~Library()
    {
        alert.reset();
        controller.reset();
        if (m_lock)
            sqlite3_close(m_lock);
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }

    QString path() const { return m_folder + QStringLiteral("/Tomely.sqlite"); }
    ObjectContext *context() const { return controller->viewContext(); }
    bool mounted() const { return m_mounted; }
    QString mountError() const { return m_mountError; }

    // Makes the saves from now on fail; returns what lets them succeed again.
    std::function<void()> fail(Fault fault)
    {
        switch (fault) {
        case Fault::InjectedError:
            sqlite3_open(QFile::encodeName(path()).constData(), &m_lock);
            // The trigger aborts changes to stored rows with this message, which the "store error"
            // row expects to find in the alert. It works because the constructor has already
            // stored "Dune".
            execOn(m_lock, "CREATE TRIGGER no_updates BEFORE UPDATE ON TMBook "
                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
            return [this] { execOn(m_lock, "DROP TRIGGER no_updates"); };
        case Fault::WriteLockHeld:
            // Another program writing: it holds the write lock longer than a
            // save waits for it.
            sqlite3_open(QFile::encodeName(path()).constData(), &m_lock);
            // IMMEDIATE takes the write lock at once instead of at the first write. m_lock stays
            // open because the returned function commits on it, so that function must not outlive
            // the Library.
            execOn(m_lock, "BEGIN IMMEDIATE");
            return [this] { execOn(m_lock, "COMMIT"); };
        case Fault::FullDisk: {
            const QString filler = m_folder + QStringLiteral("/other-files");
            QFile file(filler);
            file.open(QIODevice::WriteOnly);
            const QByteArray block(4096, 'f');
            // write() alone may only fill QFile's buffer; flush() hands the block to the disk and
            // so shows when no further 4096 bytes fit.
            while (file.write(block) == block.size() && file.flush()) {
            }
            file.close();
            return [filler] { QFile::remove(filler); };
        }
        }
        return {};
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PersistenceController> controller;
    std::unique_ptr<SaveAlert> alert;
    TMBook *book = nullptr;

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_mountError;
    sqlite3 *m_lock = nullptr;
};

// Gives an empty string unless exactly one book with a summary is stored, so comparing with a
// non-empty answer also catches a lost or doubled book.
QString storedSummary(const QString &path)
{
    PersistenceController reopened(path);
    const QList<TMBook *> books = reopened.viewContext()->books();
    return books.size() == 1 ? books.first()->text(TMBook::Summary).value_or(QString()) : QString();
}

} // namespace

void TestSaveAlert::failedSaveIsShownKeptAndSavedAgain_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("retryByNextSave"); // else by Try Again
    QTest::newRow("store error") << Fault::InjectedError << QStringLiteral("(database or disk is full)")
                                 << false;
    QTest::newRow("write lock held") << Fault::WriteLockHeld
                                     << QStringLiteral("Another program is using the library.") << true;
    QTest::newRow("full disk") << Fault::FullDisk << QStringLiteral("The disk is full.") << false;
}

void TestSaveAlert::failedSaveIsShownKeptAndSavedAgain()
{
    QFETCH(Fault, fault);
    QFETCH(QString, why);
    QFETCH(bool, retryByNextSave);
    Library library(fault == Fault::FullDisk);
    if (fault == Fault::FullDisk && !library.mounted())
        QSKIP(qPrintable(QStringLiteral("A small disk could not be mounted: ") + library.mountError()));
    library.alert = std::make_unique<SaveAlert>(library.context());
    SaveAlert &alert = *library.alert;
    QVERIFY(!alert.alertPresented());
    const std::function<void()> release = library.fail(fault);

    // A new answer, as the detail screen stores it.
    const QString answer = QStringLiteral("A desert planet. ") + QString(300'000, QLatin1Char('x'));
    // The 300,017 characters take more than 73 blocks of 4096 bytes, far beyond the less than one
    // block that the filled disk has left.
    library.book->setText(TMBook::Summary, answer);
    bool reported = false;
    // The outcome may arrive after save() returns, so QTRY_VERIFY runs the event loop until the
    // callback has seen an error.
    library.context()->save([&reported](const StoreResult &outcome) { reported = bool(outcome); });
    QTRY_VERIFY(reported);

    QVERIFY(alert.alertPresented());
    QVERIFY(alert.hasUnsavedChanges());
    QVERIFY2(alert.alertMessage().startsWith(QStringLiteral("The changes to “Dune” couldn’t be saved.")),
             qPrintable(alert.alertMessage()));
    QVERIFY2(alert.alertMessage().contains(why), qPrintable(alert.alertMessage()));
    QCOMPARE(library.book->text(TMBook::Summary), answer); // kept in memory

    // While the cause lasts, trying again shows the alert again.
    alert.setAlertPresented(false);
    // The alert was dismissed just before, so finding it presented proves a new failure was
    // reported, and before tryAgain() returned.
    alert.tryAgain();
    QVERIFY(alert.alertPresented());

    release();
    alert.setAlertPresented(false);
    if (retryByNextSave) {
        // Only the notes change here, yet the save must also write the summary kept from the
        // failed one; storedSummary() checks that below.
        library.book->setText(TMBook::Notes, QStringLiteral("Later notes."));
        QVERIFY(!library.context()->save());
    } else {
        alert.tryAgain();
    }
    QVERIFY(!alert.alertPresented());
    QVERIFY(!alert.hasUnsavedChanges());
    QVERIFY(alert.alertMessage().isEmpty());
    library.controller.reset();
    QCOMPARE(storedSummary(library.path()), answer);
}

void TestSaveAlert::quittingWithUnsavedChangesAsks()
{
    Library library(false);
    library.alert = std::make_unique<SaveAlert>(library.context());
    SaveAlert &alert = *library.alert;
    QVERIFY(alert.saveBeforeQuitting()); // nothing unsaved
    const std::function<void()> release = library.fail(Fault::WriteLockHeld);
    library.book->setText(TMBook::Summary, QStringLiteral("New answer."));
    // No save was asked for after the change, so saveBeforeQuitting() has to try one itself: false
    // while the lock is held, true after release().
    QVERIFY(!alert.saveBeforeQuitting());
    QVERIFY2(alert.quitMessage().contains(QStringLiteral("If you quit now, the change is lost.")),
             qPrintable(alert.quitMessage()));
    release();
    QVERIFY(alert.saveBeforeQuitting());
    library.controller.reset();
    QCOMPARE(storedSummary(library.path()), QStringLiteral("New answer."));
}

// The lock is held throughout, so unsaved changes pile up and the wording follows what is pending
// at each save: one added book, one removed book, then two books.
void TestSaveAlert::alertNamesWhatIsUnsaved()
{
    Library library(false);
    library.alert = std::make_unique<SaveAlert>(library.context());
    const std::function<void()> release = library.fail(Fault::WriteLockHeld);
    ObjectContext *context = library.context();

    TMBook *added = context->insertBook();
    added->setText(TMBook::Title, QStringLiteral("Emma"));
    QVERIFY(context->save());
    QVERIFY(library.alert->alertMessage().startsWith(
        QStringLiteral("The book “Emma” couldn’t be added to the library.")));
    context->deleteBook(added); // never stored: nothing left to save
    context->deleteBook(library.book);
    QVERIFY(context->save());
    QVERIFY(library.alert->alertMessage().startsWith(
        QStringLiteral("“Dune” couldn’t be removed from the library.")));
    // The removal of "Dune" is still pending, so with this one the message counts 2 books.
    TMBook *third = context->insertBook();
    third->setText(TMBook::Title, QStringLiteral("Third"));
    QVERIFY(context->save());
    QVERIFY(
        library.alert->alertMessage().startsWith(QStringLiteral("Changes to 2 books couldn’t be saved.")));
    release();
}

QTEST_GUILESS_MAIN(TestSaveAlert)
#include "tst_savealert.moc"
