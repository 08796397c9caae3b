#pragma once

#include "store/storeerror.h"
#include "store/syncrecord.h"
#include "transfer/backupreader.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <variant>

class ObjectContext;
class SqliteStore;
struct SyncWrite;

// What a restore did.
struct RestoreSummary
{
    int added = 0;      // books the library did not have
    int updated = 0;    // books that took at least one newer attribute from the backup
    int unchanged = 0;  // books the backup had nothing newer for
    int turnsAdded = 0; // turns of conversations the library did not have
    QList<QPair<int, QString>> unreadableEntries; // position in the backup (from 1), reason
};

// Merges a library backup into the library: books are matched by id and each
// attribute keeps whichever side changed it last, as sync does; nothing in
// the library is deleted. The result is saved as a local change, so sync
// sends it on.
//
// The file is read twice as a stream: once to check that it is a backup,
// then book by book, merged and written in batches. Memory follows a batch,
// not the file.
namespace LibraryRestore {

// Books merged and written at a time.
inline constexpr int BatchSize = 500;

// Nothing is changed when the file is not a backup; the error text says why.
// When the store fails part-way, the batches written before stay (as in an
// import) and the error text says why it stopped.
std::variant<RestoreSummary, QString> restore(ObjectContext *context, const QString &path);
std::variant<RestoreSummary, QString> restore(ObjectContext *context, const LibraryBackup::Contents &backup);
// The same on a store with no books loaded (the command line): the batches
// are written to it directly.
std::variant<RestoreSummary, QString> restore(SqliteStore &store, QIODevice &backup);

} // namespace LibraryRestore
