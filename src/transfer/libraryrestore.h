#pragma once

#include "store/syncrecord.h"
#include "transfer/libraryexport.h"

#include <QList>
#include <QPair>
#include <QString>
#include <variant>

class ObjectContext;

// What a restore did.
struct RestoreSummary
{
    int added = 0;     // books the library did not have
    int updated = 0;   // books that took at least one newer attribute from the backup
    int unchanged = 0; // books the backup had nothing newer for
    QList<QPair<int, QString>> unreadableEntries; // position in the backup (from 1), reason
};

// Merges a library backup into the library: books are matched by id and each
// attribute keeps whichever side changed it last, as sync does; nothing in
// the library is deleted. The result is saved as a local change, so sync
// sends it on.
namespace LibraryRestore {

// Nothing is changed when the file is not a backup or the store can't be
// written; the error text says why.
std::variant<RestoreSummary, QString> restore(ObjectContext *context, const QString &path);
std::variant<RestoreSummary, QString> restore(ObjectContext *context, const LibraryBackup::Contents &backup);

} // namespace LibraryRestore
