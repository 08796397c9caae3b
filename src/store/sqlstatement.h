#pragma once

#include "store/tmbook.h"

#include <QString>
#include <QVariant>
#include <sqlite3.h>

// A prepared statement, finalized on destruction. Every statement of the store
// goes through here: parameters are always bound, never spliced into the text.
class SqlStatement
{
public:
    SqlStatement(sqlite3 *db, const char *sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~SqlStatement() { sqlite3_finalize(m_stmt); }
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;

    bool ok() const { return m_rc == SQLITE_OK && m_stmt; }
    sqlite3_stmt *get() const { return m_stmt; }

    // An invalid value binds NULL.
    void bindText(int index, const QVariant &value);
    void bindInt(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    void bindNull(int index) { sqlite3_bind_null(m_stmt, index); }
    // Binds a book attribute in its column's form (ids as upper-case text,
    // dates as milliseconds).
    void bindAttribute(int index, int attribute, const QVariant &value);

    int step() { return sqlite3_step(m_stmt); }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    // Runs the statement once per item: bind(statement, item), step, reset.
    // False at the first run that does not finish.
    template <typename Range, typename Bind> bool runForEach(const Range &items, Bind &&bind)
    {
        for (const auto &item : items) {
            bind(*this, item);
            if (step() != SQLITE_DONE)
                return false;
            reset();
        }
        return true;
    }

    // Calls read(statement) for every result row. False when reading stopped
    // on an error rather than at the end.
    template <typename Read> bool readRows(Read &&read)
    {
        int rc;
        while ((rc = step()) == SQLITE_ROW)
            read(m_stmt);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

// The book table's attribute columns, in TMBook::Attribute order.
extern const char *const BookColumnList;
// The sync bookkeeping columns that follow them, with a leading comma.
extern const char *const SyncColumnList;

QString columnText(sqlite3_stmt *stmt, int column);
// A book attribute read back from its column; invalid for NULL.
QVariant columnAttribute(sqlite3_stmt *stmt, int column, int attribute);
// The text form of a book id in its column.
QString idText(const QUuid &id);
