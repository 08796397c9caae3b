#pragma once

#include "store/storeerror.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUuid>

class SqliteStore;
struct SyncRow;
struct SyncWrite;

// The sync bookkeeping kept in the library file: which rows carry changes the
// server has not seen, the revision each row has on the server, and the
// writes of one sync step. A view on an open store; cheap to make.
class SyncLedger
{
public:
    explicit SyncLedger(SqliteStore &store)
        : m_store(store)
    {
    }

    // Rows with a change the server has not seen (deletion markers included),
    // oldest first.
    StoreResult pendingSyncRows(qint64 afterRowId, int limit, QList<SyncRow> &rows);
    // The rows of these ids, deletion markers included; ids without a row are
    // left out.
    StoreResult syncRowsWithIds(const QList<QUuid> &ids, QHash<QUuid, SyncRow> &rows);
    // Of these ids, those of books this device had and removed (itself or
    // from sync) and has not had again since.
    StoreResult removedHere(const QList<QUuid> &ids, QSet<QUuid> &removed);
    // Id and revision of every row that has been on the server.
    StoreResult syncedRevisions(QList<QPair<QUuid, QString>> &revisions);
    // Writes one sync step in one transaction.
    StoreResult applySync(SyncWrite &write);

private:
    SqliteStore &m_store;
};
