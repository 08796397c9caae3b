/*
 * Moves rows between the TMBook table and SyncRow values by column position, so BookColumnList,
 * SyncColumnList and the attribute numbering have to agree in order. The reading methods select
 * through the store's own connection and add to the container the caller passes in, which may be
 * partly filled when they return an error. What they report is settled by applySync, which stores
 * incoming rows first, then removals, the outcome of pushes, revision changes and meta entries.
 * Either all of that is committed or none of it.
 */
#include "store/syncledger.h"

#include "store/conversation.h"

#include "store/sqlitestore.h"
#include "store/sqlstatement.h"
#include "store/syncrecord.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Zero times are left out of the JSON: times of 5, 0 and 7 give an object with two keys. The
// deletion time is not written either, so saving a row through here drops a stored one.
QString timesText(const std::array<qint64, TMBook::AttributeCount> &times)
{
    QJsonObject object;
    for (int i = 0; i < TMBook::AttributeCount; ++i) {
        if (times[i])
            object.insert(TMBook::attributeName(TMBook::Attribute(i)), times[i]);
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Reads "rowid_, <BookColumnList>, sync_revision, sync_times, sync_deleted,
// sync_pending" into a row.
void readSyncRow(sqlite3_stmt *s, SyncRow &row)
{
    // Column 0 is the row id, attribute a sits in column a + 1, and the four sync columns follow
    // from AttributeCount + 1 on. A column added to either list shifts every index after it.
    row.rowId = sqlite3_column_int64(s, 0);
    for (int a = 0; a < TMBook::AttributeCount; ++a)
        row.values[a] = columnAttribute(s, a + 1, a);
    if (!row.values[TMBook::BookID].isValid())
        row.values[TMBook::BookID] = qint64(0);
    row.id = row.values[TMBook::Id].value<QUuid>();
    const int revColumn = TMBook::AttributeCount + 1;
    if (sqlite3_column_type(s, revColumn) != SQLITE_NULL)
        row.revision = columnText(s, revColumn);
    // A NULL sync_times leaves the times of the row as they were, and keys that name no attribute
    // and are not the deletion time are ignored.
    if (sqlite3_column_type(s, revColumn + 1) != SQLITE_NULL) {
        const QJsonObject times = QJsonDocument::fromJson(columnText(s, revColumn + 1).toUtf8()).object();
        for (auto it = times.begin(); it != times.end(); ++it) {
            if (auto a = TMBook::attributeNamed(it.key()))
                row.times[*a] = it.value().toInteger();
            else if (it.key() == QLatin1String(SyncDeletedTimeKey))
                row.deletedAt = it.value().toInteger();
        }
    }
    row.deleted = sqlite3_column_int(s, revColumn + 2) != 0;
    row.pending = sqlite3_column_int64(s, revColumn + 3);
}

StoreError notAvailable()
{
    return StoreError{QStringLiteral("The library store is not available."), QString()};
}

} // namespace

// Pages by row id: the caller passes the last rowId it got as afterRowId. With pending rows 12,
// 41, 50 and 60, a call with 40 and a limit of 2 returns 41 and 50, and the next one starts after
// 50.
StoreResult SyncLedger::pendingSyncRows(qint64 afterRowId, int limit, QList<SyncRow> &rows)
{
    if (!m_store.m_db)
        return notAvailable();
    const QString failed = QStringLiteral("The library store couldn’t be read.");
    const QByteArray sql = QByteArray("SELECT rowid_, ") + BookColumnList + SyncColumnList +
                           " FROM TMBook WHERE sync_pending != 0 AND rowid_ > ? ORDER BY rowid_ LIMIT ?";
    SqlStatement query(m_store.m_db, sql.constData());
    if (!query.ok())
        return m_store.errorFromDb(failed);
    query.bindInt(1, afterRowId);
    query.bindInt(2, limit);
    if (!query.readRows([&rows](sqlite3_stmt *s) { readSyncRow(s, rows.emplace_back()); }))
        return m_store.errorFromDb(failed);
    return std::nullopt;
}

StoreResult SyncLedger::syncRowsWithIds(const QList<QUuid> &ids, QHash<QUuid, SyncRow> &rows)
{
    if (!m_store.m_db)
        return notAvailable();
    const QString failed = QStringLiteral("The library store couldn’t be read.");
    const QByteArray sql =
        QByteArray("SELECT rowid_, ") + BookColumnList + SyncColumnList + " FROM TMBook WHERE id = ?";
    SqlStatement query(m_store.m_db, sql.constData());
    if (!query.ok())
        return m_store.errorFromDb(failed);
    for (const QUuid &id : ids) {
        query.bindText(1, idText(id));
        // The hash entry is made inside the callback, so an id without a row adds no empty entry.
        const bool read = query.readRows([&](sqlite3_stmt *s) { readSyncRow(s, rows[id]); });
        if (!read)
            return m_store.errorFromDb(failed);
        query.reset();
    }
    return std::nullopt;
}

StoreResult SyncLedger::removedHere(const QList<QUuid> &ids, QSet<QUuid> &removed)
{
    if (!m_store.m_db)
        return notAvailable();
    SqlStatement query(m_store.m_db, "SELECT 1 FROM TMBook_removed WHERE id = ?");
    if (!query.ok())
        return m_store.errorFromDb(QStringLiteral("The library store couldn’t be read."));
    for (const QUuid &id : ids) {
        query.bindText(1, idText(id));
        const int rc = query.step();
        if (rc == SQLITE_ROW)
            removed.insert(id);
        else if (rc != SQLITE_DONE)
            return m_store.errorFromDb(QStringLiteral("The library store couldn’t be read."));
        // A step that found a row leaves the statement active, and SQLite refuses new bindings
        // until it is reset.
        query.reset();
    }
    return std::nullopt;
}

StoreResult SyncLedger::syncedRevisions(QList<QPair<QUuid, QString>> &revisions)
{
    if (!m_store.m_db)
        return notAvailable();
    const QString failed = QStringLiteral("The library store couldn’t be read.");
    SqlStatement query(
        m_store.m_db,
        "SELECT id, sync_revision FROM TMBook WHERE sync_revision IS NOT NULL AND id IS NOT NULL");
    if (!query.ok())
        return m_store.errorFromDb(failed);
    if (!query.readRows([&revisions](sqlite3_stmt *s) {
            revisions.append({QUuid::fromString(columnText(s, 0)), columnText(s, 1)});
        }))
        return m_store.errorFromDb(failed);
    return std::nullopt;
}

StoreResult SyncLedger::applySync(SyncWrite &write)
{
    sqlite3 *db = m_store.m_db;
    if (!db)
        return notAvailable();
    // IMMEDIATE takes the write lock now, so a busy database is reported before any row has been
    // touched.
    if (auto error = m_store.exec("BEGIN IMMEDIATE"))
        return error;
    const QString failed = QStringLiteral("The synced changes couldn’t be saved.");
    auto rollback = [this, &failed] {
        // The error is read before ROLLBACK runs, because that statement would replace the
        // connection's last error.
        StoreError error = m_store.errorFromDb(failed);
        m_store.exec("ROLLBACK");
        return error;
    };

    QList<qint64> newRowIds;
    {
        // The placeholders must number AttributeCount + 3: the attributes, then revision, times
        // and pending. The closing literal 0 fills sync_deleted, so an upserted row is never a
        // deletion marker.
        const QByteArray insertSql = QByteArray("INSERT INTO TMBook (") + BookColumnList +
                                     ", sync_revision, sync_times, sync_pending, sync_deleted) VALUES "
                                     "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0)";
        QByteArray updateSql = "UPDATE TMBook SET ";
        for (int a = 0; a < TMBook::AttributeCount; ++a)
            updateSql += TMBook::attributeName(TMBook::Attribute(a)).toLatin1() + " = ?, ";
        updateSql += "sync_revision = ?, sync_times = ?, sync_pending = ?, sync_deleted = 0 WHERE rowid_ = ?";
        SqlStatement insert(db, insertSql.constData());
        SqlStatement update(db, updateSql.constData());
        if (!insert.ok() || !update.ok())
            return rollback();
        for (const SyncRow &row : std::as_const(write.upserts)) {
            SqlStatement &st = row.rowId ? update : insert;
            int index = 1;
            for (int a = 0; a < TMBook::AttributeCount; ++a)
                st.bindAttribute(index++, a, a == TMBook::Id ? QVariant::fromValue(row.id) : row.values[a]);
            // An empty revision is passed as a null value, not as empty text, since
            // syncedRevisions takes a non-NULL revision to mean the row has been on the server.
            st.bindText(index++, row.revision.isEmpty() ? QVariant() : QVariant(row.revision));
            st.bindText(index++, timesText(row.times));
            st.bindInt(index++, row.pending);
            if (row.rowId)
                st.bindInt(index, row.rowId);
            if (st.step() != SQLITE_DONE)
                return rollback();
            // One id is added per upsert, in order, so positions match write.upserts. SQLite's
            // last insert id must be read before the next insert replaces it.
            newRowIds.append(row.rowId ? row.rowId : sqlite3_last_insert_rowid(db));
            st.reset();
        }
    }

    // Each further part of the step is one statement run once per item.
    auto runEach = [db](const char *sql, const auto &items, auto &&bind) {
        if (items.isEmpty())
            return true;
        SqlStatement st(db, sql);
        return st.ok() && st.runForEach(items, bind);
    };

    // The && chain stops at the first failure, and the order matters. Deletion markers go before
    // the pushed update, which then finds no row for them. Forgetting a revision comes after the
    // pushes and raises sync_pending, so a row settled just before becomes pending again.
    const bool written =
        runEach("DELETE FROM TMBook WHERE id = ?", write.removals,
                [](SqlStatement &st, const QUuid &id) { st.bindText(1, idText(id)); })
        // A book deleted elsewhere takes its conversation along.
        && std::all_of(write.removals.cbegin(), write.removals.cend(),
                       [db](const QUuid &id) { return Conversations::removeBookTurns(db, idText(id)); })
        // A pushed deletion's marker row goes; a pushed change settles unless
        // the row changed again while it was on its way.
        && runEach("DELETE FROM TMBook WHERE id = ? AND sync_deleted = 1", write.pushed,
                   [](SqlStatement &st, const SyncWrite::Pushed &p) { st.bindText(1, idText(p.id)); }) &&
        runEach("UPDATE TMBook SET sync_revision = ?,"
                " sync_pending = CASE WHEN sync_pending = ? THEN 0 ELSE sync_pending END"
                " WHERE id = ?",
                write.pushed,
                [](SqlStatement &st, const SyncWrite::Pushed &p) {
                    st.bindText(1, p.revision);
                    // If the row was pushed with a count of 3 and still has 3, it drops to 0. If
                    // it has 4 by now, it stays at 4 and pendingSyncRows returns it again. The new
                    // revision is stored in both cases.
                    st.bindInt(2, p.pending);
                    st.bindText(3, idText(p.id));
                }) &&
        runEach("UPDATE TMBook SET sync_revision = NULL, sync_pending = sync_pending + 1 WHERE id = ?",
                write.forgetRevisions,
                [](SqlStatement &st, const QUuid &id) { st.bindText(1, idText(id)); }) &&
        runEach("UPDATE TMBook SET sync_revision = ? WHERE id = ?", write.rebase,
                [](SqlStatement &st, const auto &entry) {
                    // The pair holds id then revision, but the SQL takes the revision first.
                    // sync_pending is untouched, so an unsent change stays pending on top of the
                    // new revision.
                    st.bindText(1, entry.second);
                    st.bindText(2, idText(entry.first));
                }) &&
        runEach("INSERT INTO meta (key, value) VALUES (?, ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                write.meta, [](SqlStatement &st, const auto &entry) {
                    st.bindText(1, entry.first);
                    st.bindText(2, entry.second);
                });
    if (!written)
        return rollback();

    if (auto error = m_store.exec("COMMIT")) {
        // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail.
        m_store.exec("ROLLBACK");
        return error;
    }
    // Row ids are handed back only after the commit, so a failed step leaves the caller's rows as
    // they were.
    for (int i = 0; i < write.upserts.size(); ++i)
        write.upserts[i].rowId = newRowIds.at(i);
    return std::nullopt;
}
