#pragma once

#include "store/storeerror.h"
#include "store/tmbook.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <vector>

class SqliteStore;
struct StoredBookRow;
struct SyncRow;
struct SyncWrite;

// The library's one object context, used on the GUI thread. Inserts, deletes
// and attribute changes stay in memory until save(), which writes them all in
// one transaction; a failed save returns the error and keeps every change.
class ObjectContext : public QObject
{
    Q_OBJECT

public:
    // `store` may be null or closed (the store failed to load): reads then see
    // only what was inserted in memory and saves fail.
    explicit ObjectContext(SqliteStore *store, QObject *parent = nullptr);
    ~ObjectContext() override;

    // Takes the records read from the store (once, when the store has
    // opened) as book objects.
    void adoptStoredBooks(std::vector<StoredBookRow> &&rows);

    TMBook *insertBook();
    void deleteBook(TMBook *book);

    StoreResult save();
    // Saves at once and reports the outcome afterwards through a call queued
    // on the GUI thread.
    void save(std::function<void(const StoreResult &)> report);

    bool hasChanges() const;
    // Why the last save failed, while what it did not write is still here
    // in memory (the next save writes it too); nothing once a save wrote
    // everything or nothing is left to write.
    const StoreResult &saveError() const { return m_saveError; }
    // The changes not saved yet: books added, books with changed
    // attributes, books removed.
    const QList<TMBook *> &unsavedInserts() const { return m_inserted; }
    const QList<TMBook *> &unsavedUpdates() const { return m_updated; }
    const QList<TMBook *> &unsavedDeletes() const { return m_deleted; }

    // Every book that is not deleted, stored or newly inserted, in no
    // particular order.
    const QList<TMBook *> &books() const { return m_books; }
    TMBook *bookWithId(const QUuid &id) const;

    SqliteStore *store() const { return m_store; }

    // Writes what a sync step brought (changes from the server, pushed
    // changes, checkpoints) to the store in one transaction, then shows the
    // changes in the context with the usual signals, without marking anything
    // as changed by the user. An unsaved change in memory that is newer than
    // the incoming value is kept.
    StoreResult applySync(SyncWrite &write);
    // Shows what another process (the command line) saved to the store, as
    // applySync() shows a sync step, without writing anything: `write` holds
    // the rows as stored now and the ids of records gone. Such changes are
    // this device's own, unsent yet, so didSave() follows and sync sends
    // them on.
    void takeOutsideChanges(const SyncWrite &write);
    // True when the book here is that stored row as it is: the app's own
    // save, not a change from outside.
    bool holdsStored(const SyncRow &row) const;

    // The clock change times are read from (milliseconds since the epoch;
    // the system clock unless set).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The change time for an edit of `book` now: later than every change
    // time the book holds, whatever this device's clock says, so an edit
    // made after seeing another's is the later one everywhere.
    qint64 nextChangeTime(const TMBook *book) const;

Q_SIGNALS:
    void bookInserted(TMBook *book);
    void bookRemoved(TMBook *book);
    void bookChanged(TMBook *book, int attribute);
    // After a save, and after changes another process saved were taken in.
    void didSave();
    void saveErrorChanged();

private:
    friend class TMBook;
    void noteChange(TMBook *book, TMBook::Attribute attribute);
    void forget(TMBook *book);
    // Brings the books in memory to the rows of `write`, with the signals.
    void showStored(const SyncWrite &write);

    void setSaveError(const StoreResult &error);

    StoreResult m_saveError;
    SqliteStore *m_store;
    QList<TMBook *> m_books;
    QList<TMBook *> m_inserted;
    QList<TMBook *> m_updated;
    QList<TMBook *> m_deleted;
    QHash<QUuid, TMBook *> m_byId; // every book of m_books that has an id
    std::function<qint64()> m_clock;
};
