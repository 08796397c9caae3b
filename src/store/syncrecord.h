#pragma once

#include "store/tmbook.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <array>
#include <variant>

// One book as the sync engine sees it: the stored row with its bookkeeping,
// or a document from the server. Values use TMBook's raw types (QUuid,
// qint64, UTC QDateTime, QString; invalid when absent).
// The key under which a deletion marker's change times keep the moment of
// the deletion.
inline constexpr const char *SyncDeletedTimeKey = "_deleted";

struct SyncRow
{
    qint64 rowId = 0; // 0 when not stored locally
    QUuid id;
    std::array<QVariant, TMBook::AttributeCount> values;
    std::array<qint64, TMBook::AttributeCount> times{};
    QString revision; // the server revision the row is based on; empty when never synced
    bool deleted = false;
    // When a deletion was made (0: not known, as with deletions of earlier
    // versions, which win over any edit).
    qint64 deletedAt = 0;
    // Non-zero while the row holds a change the server has not seen. Every
    // local save raises it, so a push can tell whether the row changed while
    // it was under way.
    qint64 pending = 0;

    // Same attribute values and change times (bookkeeping aside).
    bool sameContent(const SyncRow &other) const;
    // The change time of the latest edit of any attribute.
    qint64 lastChange() const;
};

namespace SyncDocument {

// The document type every book document carries.
inline constexpr const char *TypeName = "TMBook";

// The server document for a row: every attribute (null when absent), the
// change times under "times", "_rev" when known; a deleted row becomes a
// deletion document.
QJsonObject fromRow(const SyncRow &row);

// The id text used as document id (upper-case UUID without braces).
QString idText(const QUuid &id);

// Reads a server document. A document that is not a well-formed book (missing
// or unknown fields, a value of the wrong type, an id that is not a UUID)
// gives the reason it was refused.
std::variant<SyncRow, QString> toRow(const QJsonObject &document);

// Attribute by attribute, the value with the newer change time; equal times
// with different values are settled the same way whichever side is passed
// first, so that every device reaches the same record.
SyncRow merge(const SyncRow &a, const SyncRow &b);

// Whether a deletion made at `deletedAt` ends a record whose latest edit was
// at `lastChange`: the later of the two wins; a deletion of unknown time
// always does.
inline bool deletionWins(qint64 deletedAt, qint64 lastChange)
{
    return deletedAt == 0 || deletedAt > lastChange;
}

} // namespace SyncDocument

// What one sync step writes to the store, in one transaction.
struct SyncWrite
{
    // Rows taken from the server or merged: content, change times, revision
    // and pending mark exactly as given. A row without rowId is inserted and
    // gets its rowId filled in.
    QList<SyncRow> upserts;
    // Rows to drop completely (deleted on the server).
    QList<QUuid> removals;
    // Rows that reached the server as `revision`. The pending mark is cleared
    // only when it still equals `pending` (nothing changed meanwhile); a
    // deletion marker that reached the server is dropped.
    struct Pushed
    {
        QUuid id;
        qint64 pending = 0;
        QString revision;
    };
    QList<Pushed> pushed;
    // Rows whose revision the server does not know: they are sent again as new.
    QList<QUuid> forgetRevisions;
    // Rows (deletion markers included) that now build on another server
    // revision; their content and pending mark stay as they are.
    QList<QPair<QUuid, QString>> rebase;
    // Key-value pairs for the meta table (checkpoints).
    QList<QPair<QString, QString>> meta;
};
