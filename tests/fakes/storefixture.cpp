/*
 * Gives QML tests books in the library store and lets them make saving fail. Ordinary changes go
 * through the environment's object context and are saved at once. Forced failures and the stored
 * count go past that context on a short-lived SQLite connection, so they act on the store file and
 * not on objects in memory. setEnvironment() must come first, since the store is reached through
 * it.
 */
#include "fakes/storefixture.h"

#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QFile>
#include <QUuid>
#include <sqlite3.h>

namespace {
std::optional<QString> optionalText(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toString();
}
} // namespace

ObjectContext *StoreFixture::context() const
{
    return m_env->context();
}

TMBook *StoreFixture::addBook(const QVariant &title, const QVariant &releaseDate, const QVariant &coverURL,
                              int minutesAgo, const QVariant &author)
{
    ObjectContext *context = this->context();
    TMBook *book = context->insertBook();
    book->setId(QUuid::createUuid());
    book->setText(TMBook::Title, optionalText(title));
    book->setText(TMBook::ReleaseDate, optionalText(releaseDate));
    book->setText(TMBook::CoverURL, optionalText(coverURL));
    book->setText(TMBook::Author, optionalText(author));
    // With 5 the time is now minus 300 seconds; a negative number leaves the timestamp untouched.
    if (minutesAgo >= 0)
        book->setTimestamp(QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesAgo));
    context->save();
    return book;
}

void StoreFixture::removeBook(TMBook *book)
{
    ObjectContext *context = this->context();
    context->deleteBook(book);
    context->save();
}

void StoreFixture::removeAll()
{
    ObjectContext *context = this->context();
    const QList<TMBook *> books = context->books();
    for (TMBook *book : books)
        context->deleteBook(book);
    context->save();
}

int StoreFixture::bookCount() const
{
    return int(context()->books().size());
}

namespace {
// The first column of the first row of `sql` on its own connection to the
// test's store, or -1.
int runOnStore(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    int result = -1;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(statement);
        // A row gives its first column, a statement without rows such as CREATE TRIGGER gives 0,
        // and an error gives -1.
        result = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : rc == SQLITE_DONE ? 0 : -1;
    }
    // Needed after a failure too: SQLite accepts a null statement here, and an unfinalized one
    // would keep the connection from closing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}
} // namespace

void StoreFixture::failSaves(bool failing)
{
    context(); // the store exists
    if (failing) {
        // Triggers belong to the database's schema, so they also stop writes from the app's own
        // connection. IF NOT EXISTS lets a test ask for failure twice.
        for (const char *sql : {"CREATE TRIGGER IF NOT EXISTS fixture_no_inserts BEFORE INSERT ON TMBook "
                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                                "CREATE TRIGGER IF NOT EXISTS fixture_no_updates BEFORE UPDATE ON TMBook "
                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"})
            runOnStore(m_env->storePath(), sql);
    } else {
        runOnStore(m_env->storePath(), "DROP TRIGGER IF EXISTS fixture_no_inserts");
        runOnStore(m_env->storePath(), "DROP TRIGGER IF EXISTS fixture_no_updates");
    }
}

int StoreFixture::storedBookCount() const
{
    // Counts only committed rows and leaves out those marked deleted; -1 means the query failed.
    return runOnStore(m_env->storePath(), "SELECT count(*) FROM TMBook WHERE sync_deleted = 0");
}
