/*
 * Converts book attributes between QVariant and SQLite values for the statements of SqliteStore.
 * bindAttribute() writes and columnAttribute() reads; both switch on the attribute number, so a
 * change to how one is stored must be made in both. An invalid QVariant is stored as NULL, and
 * NULL is read back as an invalid one.
 */
#include "store/sqlstatement.h"

#include <QDateTime>
#include <QUuid>

void SqlStatement::bindText(int index, const QVariant &value)
{
    if (!value.isValid()) {
        sqlite3_bind_null(m_stmt, index);
        return;
    }
    const QByteArray utf8 = value.toString().toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone after the return.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqlStatement::bindAttribute(int index, int attribute, const QVariant &value)
{
    if (!value.isValid()) {
        bindNull(index);
        return;
    }
    switch (attribute) {
    case TMBook::Id:
        bindText(index, idText(value.value<QUuid>()));
        break;
    case TMBook::BookID:
        bindInt(index, value.toLongLong());
        break;
    case TMBook::Timestamp:
        bindInt(index, value.toDateTime().toMSecsSinceEpoch());
        break;
    default:
        bindText(index, value);
    }
}

// Must follow the attribute numbers: write() binds attribute a to parameter a + 1.
const char *const BookColumnList =
    "id, bookID, title, author, coverURL, releaseDate, storeURL, timestamp, about, "
    "synopsis, summary, characters, notes, themes, symbolism, quotes, trivia, "
    "analysis, insights, context, questions, adaptions";
const char *const SyncColumnList = ", sync_revision, sync_times, sync_deleted, sync_pending";

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    // The length is asked for after the text, so it counts UTF-8 bytes.
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt, column));
}

QVariant columnAttribute(sqlite3_stmt *stmt, int column, int attribute)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return {};
    switch (attribute) {
    case TMBook::Id:
        return QVariant::fromValue(QUuid::fromString(
            QLatin1StringView(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                              sqlite3_column_bytes(stmt, column))));
    case TMBook::BookID:
        return qint64(sqlite3_column_int64(stmt, column));
    case TMBook::Timestamp:
        // Reverses toMSecsSinceEpoch(): 1500 becomes 1.5 seconds after the epoch, in UTC.
        return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, column), Qt::UTC);
    default:
        return columnText(stmt, column);
    }
}

QString idText(const QUuid &id)
{
    // One fixed spelling per id, since SQLite compares text case-sensitively by default.
    return id.toString(QUuid::WithoutBraces).toUpper();
}
