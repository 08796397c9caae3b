#include "transfer/libraryrestore.h"

#include "store/bookactions.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"
#include "store/syncledger.h"

#include <QCoreApplication>
#include <QHash>

namespace LibraryRestore {

std::variant<RestoreSummary, QString> restore(ObjectContext *context, const QString &path)
{
    auto backup = LibraryBackup::read(path);
    if (const QString *error = std::get_if<QString>(&backup))
        return *error;
    return restore(context, std::get<LibraryBackup::Contents>(backup));
}

std::variant<RestoreSummary, QString> restore(ObjectContext *context, const LibraryBackup::Contents &backup)
{
    SqliteStore *store = context ? context->store() : nullptr;
    if (!store || !store->isOpen())
        return QCoreApplication::translate(
            "LibraryTransfer", "The library store is not available, so the backup couldn’t be restored.");

    RestoreSummary summary;
    summary.unreadableEntries = backup.unreadableEntries;

    // A backup may list a book twice (edited by hand): its entries merge first.
    QList<QUuid> ids;
    QHash<QUuid, SyncRow> incoming;
    for (SyncRow row : backup.rows) {
        BookActions::bound(row.values); // a backup comes from outside
        auto it = incoming.find(row.id);
        if (it == incoming.end()) {
            ids.append(row.id);
            incoming.insert(row.id, row);
        } else {
            *it = SyncDocument::merge(*it, row);
        }
    }

    QHash<QUuid, SyncRow> stored;
    if (auto error = store->sync().syncRowsWithIds(ids, stored))
        return error->description;

    SyncWrite write;
    for (const QUuid &id : std::as_const(ids)) {
        SyncRow row = incoming.value(id);
        const auto existing = stored.constFind(id);
        if (existing == stored.constEnd() || existing->deleted) {
            // New here, or deleted here but not yet on the server: the backup
            // brings it back.
            if (existing != stored.constEnd()) {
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
            ++summary.added;
            continue;
        }
        SyncRow merged = SyncDocument::merge(*existing, row);
        if (merged.sameContent(*existing)) {
            ++summary.unchanged;
            continue;
        }
        merged.rowId = existing->rowId;
        merged.revision = existing->revision;
        // A new pending mark: a push under way for the old content must not
        // clear it.
        merged.pending = existing->pending + 1;
        write.upserts.append(merged);
        ++summary.updated;
    }

    if (write.upserts.isEmpty())
        return summary;
    if (auto error = context->applySync(write))
        return error->description;
    // Sync waits for saves to send local changes.
    Q_EMIT context->didSave();
    return summary;
}

} // namespace LibraryRestore
