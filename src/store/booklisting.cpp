/*
 * Streams the live books of a library file to a callback, one row at a time. The file is first
 * opened and closed through SqliteStore, then read on a second, read-only connection. Text columns
 * are handed out as views into SQLite's own row memory, which the next step reuses, so a callback
 * that keeps anything must copy it.
 */
#include "store/booklisting.h"

#include "store/sqlitestore.h"
#include "store/sqlstatement.h"

#include <sqlite3.h>

namespace {

std::optional<QByteArrayView> textAt(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    // The byte count is asked after the text: sqlite3_column_text may convert the value to UTF-8,
    // and the count is then that of the converted text.
    return QByteArrayView(text, sqlite3_column_bytes(statement, column));
}

StoreError unreadable(sqlite3 *db)
{
    return StoreError{QStringLiteral("The library store couldn’t be read."),
                      QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory")};
}

} // namespace

StoreResult listBooks(const QString &storePath, const std::function<bool(const ListedBook &)> &each)
{
    {
        // The same checks and upgrades as for the app.
        SqliteStore store(storePath);
        if (StoreResult error = store.open())
            return error;
    }
    sqlite3 *db = nullptr;
    const QByteArray path = storePath.toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // The message is copied before the close, since it belongs to the connection. A failed
        // open usually still leaves a handle, which has to be closed.
        StoreError error = unreadable(db);
        sqlite3_close(db);
        return error;
    }
    // Declared before the query, so it is destroyed after it: sqlite3_close refuses while a
    // statement is still open.
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closing(db, sqlite3_close);

    // Which answers hold text, as one number: the answers themselves are
    // never made into strings.
    QByteArray answers;
    // The position in this list becomes the bit that hasAnswer tests, so the order must follow the
    // attributes from About on. The assert below compares only the counts.
    static const char *const AnswerColumns[] = {
        "about",  "synopsis", "summary",  "characters", "notes",   "themes",    "symbolism",
        "quotes", "trivia",   "analysis", "insights",   "context", "questions", "adaptions"};
    static_assert(std::size(AnswerColumns) == TMBook::AttributeCount - TMBook::About);
    for (size_t i = 0; i < std::size(AnswerColumns); ++i) {
        if (i)
            answers += " | ";
        // A NULL column makes the comparison NULL, which coalesce turns into 0. A book with only
        // synopsis (1) and characters (3) filled gives 2 + 8 = 10.
        answers += "(coalesce(" + QByteArray(AnswerColumns[i]) + " <> '', 0) << " +
                   QByteArray::number(qsizetype(i)) + ")";
    }
    const QByteArray sql =
        "SELECT id, bookID, title, author, coverURL, releaseDate, storeURL, timestamp, " + answers +
        " FROM TMBook WHERE sync_deleted = 0 ORDER BY timestamp IS NULL, timestamp DESC, rowid_";
    SqlStatement query(db, sql.constData());
    if (!query.ok())
        return unreadable(db);
    sqlite3_stmt *s = query.get();
    while (true) {
        const int step = query.step();
        if (step == SQLITE_DONE)
            return std::nullopt;
        if (step != SQLITE_ROW)
            return unreadable(db);
        ListedBook book;
        book.id = textAt(s, 0).value_or(QByteArrayView());
        book.bookID = sqlite3_column_int64(s, 1);
        book.title = textAt(s, 2);
        book.author = textAt(s, 3);
        book.coverURL = textAt(s, 4);
        book.releaseDate = textAt(s, 5);
        book.storeURL = textAt(s, 6);
        if (sqlite3_column_type(s, 7) != SQLITE_NULL)
            book.timestamp = sqlite3_column_int64(s, 7);
        book.answers = quint32(sqlite3_column_int64(s, 8));
        if (!each(book))
            return std::nullopt;
    }
}
