/*
 * Merges the books of a backup into the library store batch by batch, then adds its conversation
 * turns. Merger gathers incoming rows by id, compares a batch with the stored rows and hands the
 * differences to an Apply function, through which a loaded context and a bare store take their own
 * routes. After the last add() a flush() must follow, or the books short of a full batch are not
 * written. The overloads with a context emit didSave() after a restore that wrote something, so
 * that sync picks the changes up.
 */
#include "transfer/libraryrestore.h"

#include "store/bookactions.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"
#include "store/syncledger.h"
#include "transfer/transferfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>

namespace LibraryRestore {

namespace {

using Apply = std::function<StoreResult(SyncWrite &)>;

// Gathers books and merges them into the store a batch at a time.
class Merger
{
public:
    Merger(SqliteStore &store, Apply apply)
        : m_store(store)
        , m_apply(std::move(apply))
    {
    }

    // Flushes once BatchSize different ids are waiting; a returned error comes from that flush. An
    // id stands in m_ids once, so 500 entries of which two share an id leave 499 waiting and
    // nothing written yet.
    StoreResult add(SyncRow row)
    {
        BookActions::bound(row.values); // a backup comes from outside
        // A backup may list a book twice (edited by hand): its entries merge
        // first.
        auto it = m_incoming.find(row.id);
        if (it == m_incoming.end()) {
            m_ids.append(row.id);
            m_incoming.insert(row.id, row);
        } else {
            *it = SyncDocument::merge(*it, row);
        }
        return m_ids.size() >= BatchSize ? flush() : std::nullopt;
    }

    // Sorts the gathered books into added, updated and unchanged and writes the first two kinds
    // together. The counts stay local until the write has succeeded, so a failed batch does not
    // show in the totals. After an error the batch is still held and its ids are already in
    // m_counted; callers stop there.
    StoreResult flush()
    {
        if (m_ids.isEmpty())
            return std::nullopt;
        QHash<QUuid, SyncRow> stored;
        if (auto error = m_store.sync().syncRowsWithIds(m_ids, stored))
            return error;
        SyncWrite write;
        RestoreSummary counted;
        for (const QUuid &id : std::as_const(m_ids)) {
            SyncRow row = m_incoming.value(id);
            // A book listed again in a later batch merges into what the
            // earlier one wrote, and is counted once, by its first entry.
            const bool again = m_counted.contains(id);
            if (!again)
                m_counted.insert(id);
            // With no other repeats, a book at entries 1 and 700 falls into two batches: the first
            // counts it, the second may still write it but leaves the totals alone.
            const auto count = [again](int &n) {
                if (!again)
                    ++n;
            };
            const auto existing = stored.constFind(id);
            if (existing == stored.constEnd() || existing->deleted) {
                // New here, or deleted here but not yet on the server: the
                // backup brings it back.
                if (existing != stored.constEnd()) {
                    // The row takes the place of the deleted one and so keeps its row id and
                    // revision. A pending mark of 2 becomes 3, as for an update below.
                    row.rowId = existing->rowId;
                    row.revision = existing->revision;
                    row.pending = existing->pending + 1;
                } else {
                    row.rowId = 0;
                    row.revision.clear();
                    row.pending = 1;
                }
                row.deleted = false;
                write.upserts.append(row);
                count(counted.added);
                continue;
            }
            SyncRow merged = SyncDocument::merge(*existing, row);
            // Equal content is not written, so restoring the same backup again gives sync nothing
            // to send.
            if (merged.sameContent(*existing)) {
                count(counted.unchanged);
                continue;
            }
            merged.rowId = existing->rowId;
            merged.revision = existing->revision;
            // A new pending mark: a push under way for the old content must
            // not clear it.
            merged.pending = existing->pending + 1;
            write.upserts.append(merged);
            count(counted.updated);
        }
        if (!write.upserts.isEmpty()) {
            if (auto error = m_apply(write))
                return error;
            m_wrote = true;
        }
        m_ids.clear();
        m_incoming.clear();
        summary.added += counted.added;
        summary.updated += counted.updated;
        summary.unchanged += counted.unchanged;
        return std::nullopt;
    }

    bool wrote() const { return m_wrote; }

    RestoreSummary summary;

private:
    SqliteStore &m_store;
    Apply m_apply;
    QList<QUuid> m_ids;
    QHash<QUuid, SyncRow> m_incoming;
    // Kept from batch to batch, unlike m_ids and m_incoming, to recognise repeats across them.
    QSet<QUuid> m_counted;
    bool m_wrote = false;
};

QString unavailable()
{
    return QCoreApplication::translate(
        "LibraryTransfer", "The library store is not available, so the backup couldn’t be restored.");
}

std::variant<RestoreSummary, QString> restoreFrom(SqliteStore &store, const Apply &apply, QIODevice &device,
                                                  bool *wrote)
{
    LibraryBackup::Reader reader(&device);
    if (auto error = reader.check())
        return *error;
    Merger merger(store, apply);
    StoreResult failure;
    // The returned bool tells the reader whether to go on. An unreadable entry is noted and passed
    // over; a store error stops the reading and stays in `failure`, which is checked before `read`
    // so that it is not reported as a damaged file.
    const bool read = reader.readBooks([&](int position, LibraryBackup::Entry entry) {
        if (const QString *reason = std::get_if<QString>(&entry)) {
            merger.summary.unreadableEntries.append({position, *reason});
            return true;
        }
        failure = merger.add(std::get<SyncRow>(std::move(entry)));
        return !failure;
    });
    // Runs even when the reading broke off, so the books read until then are kept. `wrote` is set
    // before the error returns, because earlier batches may already be in the store.
    if (!failure)
        failure = merger.flush();
    *wrote = merger.wrote();
    if (failure)
        return failure->description;
    if (!read)
        return QCoreApplication::translate("LibraryTransfer", "The backup couldn’t be read to its end.");
    // Then the conversations: a turn never changes, so one already here
    // stays as it is, and restoring twice adds nothing.
    QList<Turn> turns;
    auto flushTurns = [&] {
        int added = 0;
        failure = store.conversations().restore(turns, &added);
        merger.summary.turnsAdded += added;
        *wrote = *wrote || added > 0;
        turns.clear();
        return !failure;
    };
    const bool readTurns = reader.readTurns([&](std::variant<Turn, QString> entry) {
        if (Turn *turn = std::get_if<Turn>(&entry))
            turns.append(std::move(*turn));
        // Below BatchSize the flush is not called; at 500 turns it is, and its result decides
        // whether reading goes on.
        return turns.size() < BatchSize || flushTurns();
    });
    if (!failure && !turns.isEmpty())
        flushTurns();
    if (failure)
        return failure->description;
    if (!readTurns)
        return QCoreApplication::translate("LibraryTransfer", "The backup couldn’t be read to its end.");
    return merger.summary;
}

} // namespace

std::variant<RestoreSummary, QString> restore(ObjectContext *context, const QString &path)
{
    QFile file;
    if (auto error = TransferFiles::openToRead(QFile::encodeName(path), file))
        return *error;
    if (file.size() > LibraryBackup::MaxBytes)
        return QCoreApplication::translate("LibraryTransfer",
                                           "The file “%1” is too large to be a Tomely library backup.")
            .arg(TransferFiles::shownName(QFile::encodeName(path)));
    SqliteStore *store = context ? context->store() : nullptr;
    if (!store || !store->isOpen())
        return unavailable();
    bool wrote = false;
    // `wrote` can be true although the outcome is an error: the batches before the failure stay
    // and must be announced too.
    auto outcome = restoreFrom(
        *store, [context](SyncWrite &write) { return context->applySync(write); }, file, &wrote);
    // Sync waits for saves to send local changes.
    if (wrote)
        Q_EMIT context->didSave();
    return outcome;
}

// `wrote` is needed for the call but not read afterwards, as there is no context to signal.
std::variant<RestoreSummary, QString> restore(SqliteStore &store, QIODevice &backup)
{
    if (!store.isOpen())
        return unavailable();
    bool wrote = false;
    return restoreFrom(
        store, [&store](SyncWrite &write) { return store.sync().applySync(write); }, backup, &wrote);
}

std::variant<RestoreSummary, QString> restore(ObjectContext *context, const LibraryBackup::Contents &backup)
{
    SqliteStore *store = context ? context->store() : nullptr;
    if (!store || !store->isOpen())
        return unavailable();
    Merger merger(*store, [context](SyncWrite &write) { return context->applySync(write); });
    merger.summary.unreadableEntries = backup.unreadableEntries;
    for (const SyncRow &row : backup.rows) {
        if (auto error = merger.add(row))
            return error->description;
    }
    if (auto error = merger.flush())
        return error->description;
    if (auto error = store->conversations().restore(backup.turns, &merger.summary.turnsAdded))
        return error->description;
    if (merger.wrote() || merger.summary.turnsAdded)
        Q_EMIT context->didSave();
    return merger.summary;
}

} // namespace LibraryRestore
