#pragma once

#include "store/conversation.h"
#include "store/storeerror.h"
#include "store/syncledger.h"
#include "store/tmbook.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <vector>

struct sqlite3;

// One live record as read, before it becomes a book object. Deferred
// attributes are left for SqliteStore::fulfillFault().
struct StoredBookRow
{
    qint64 rowId = 0;
    std::array<QVariant, TMBook::About> values;
    QString revision;
    QByteArray changeTimesJson;
};

// A record written since a given point of the store's change sequence: its
// id (null for a record without one) and whether a live book has it now
// (not gone, not a deletion marker).
struct StoredChange
{
    QUuid id;
    bool live = false;
};

// The SQLite file behind the library. One connection, write-ahead log with
// full sync, a schema version with a migration ladder, and every write one
// transaction with bound parameters. It refuses to open (and never writes to)
// a file that is not an intact database of ours: soundness is SQLite's own
// quick check on a read-only connection, before anything opens it for writing.
class SqliteStore
{
public:
    // The schema version this build writes.
    static constexpr int SchemaVersion = 3;

    explicit SqliteStore(QString path);
    ~SqliteStore();
    SqliteStore(const SqliteStore &) = delete;
    SqliteStore &operator=(const SqliteStore &) = delete;

    StoreResult open();
    bool isOpen() const { return m_db != nullptr; }
    // Closes the connection; later reads find nothing and writes fail.
    void close();
    // Closes a store found damaged after opening, without folding its
    // write-ahead log into the file.
    void closeWithoutWriting();
    QString path() const { return m_path; }

    // Reads every live record. Touches no object, so it may run on a worker
    // thread while nothing else uses the store.
    StoreResult readBooks(std::vector<StoredBookRow> &rows);
    // Reads the deferred attributes of one stored book.
    void fulfillFault(TMBook *book);

    // Writes inserts, changes and deletions in one transaction. On success the
    // inserted objects carry their row ids; on failure nothing was written.
    StoreResult write(const QList<TMBook *> &inserted, const QList<TMBook *> &updated,
                      const QList<TMBook *> &deleted);

    // Small key-value texts kept with the library (sync checkpoints).
    std::optional<QString> metaValue(const QString &key);
    StoreResult setMetaValue(const QString &key, const QString &value);

    int schemaVersionOnDisk();

    // SQLite's data_version of this connection: it changes when another
    // connection (another Tomely process) commits, never for this one's own
    // writes. Nothing when the store is closed.
    std::optional<qint64> dataVersion();
    // Every write of a record (by any connection) is logged in the store's
    // change sequence. The latest point of that sequence, 0 for a store
    // never written; nothing when closed or unreadable.
    std::optional<qint64> lastChange();
    // The records written after `sequence` (one written twice comes twice),
    // and the point they reach (`sequence` when there are none).
    StoreResult changesSince(qint64 sequence, std::vector<StoredChange> &changes, qint64 &last);

    // The sync bookkeeping kept in this file.
    SyncLedger sync() { return SyncLedger(*this); }
    // The books' conversations kept in this file.
    Conversations conversations() { return Conversations(*this); }

private:
    friend class SyncLedger;
    friend class Conversations;

    StoreError errorFromDb(const QString &what) const;
    StoreResult exec(const char *sql);
    void removeSidecarsCreatedSince(bool hadWal, bool hadShm) const;
    StoreResult migrate();

    QString m_path;
    sqlite3 *m_db = nullptr;
    bool m_hadWal = false;
    bool m_hadShm = false;
};
