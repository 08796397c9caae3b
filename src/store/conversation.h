#pragma once

#include "store/storeerror.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>
#include <optional>
#include <variant>

class SqliteStore;
struct sqlite3;

// One question or answer of a book's conversation. A turn is written once,
// when it is finished, and never edited: two devices that add turns to the
// same thread keep all of them.
struct Turn
{
    enum class Role { User, Assistant };

    QUuid id;
    QUuid bookId;
    // A tool's id, or AskThread for the Ask AI history.
    QString thread;
    Role role = Role::User;
    QString text;
    QDateTime time; // UTC, when the turn was finished
    // The turn this one followed in its thread (null for the first after an
    // answer).
    QUuid follows;
    // The tool's answer the turn followed, kept when it follows that answer
    // directly, so a regenerated answer leaves the thread intact.
    QString answer;

    bool operator==(const Turn &) const = default;

    static constexpr const char *AskThread = "chat";
    static QString roleName(Role role)
    {
        return role == Role::User ? QStringLiteral("user") : QStringLiteral("assistant");
    }
};

// A turn as the sync engine sees it: the stored turn with its bookkeeping.
struct SyncTurn
{
    Turn turn;
    QString revision; // empty when never on the server
    bool deleted = false;
    qint64 pending = 0;
};

namespace TurnDocument {
inline constexpr const char *TypeName = "TMTurn";
inline constexpr const char *IdPrefix = "turn:";
// "turn:<book id>:<turn id>"
QString documentId(const QUuid &bookId, const QUuid &turnId);
bool isTurnDocumentId(const QString &id);
QJsonObject fromTurn(const SyncTurn &turn);
// A document that is not a well-formed turn gives the reason.
std::variant<Turn, QString> toTurn(const QJsonObject &document);
} // namespace TurnDocument

// The turns kept in the library file. A view on an open store; cheap to make.
class Conversations
{
public:
    explicit Conversations(SqliteStore &store)
        : m_store(store)
    {
    }

    // Stores a finished turn. A turn without id or time gets them (now).
    StoreResult add(Turn &turn);
    // Stores several in one transaction: all or none.
    StoreResult addAll(QList<Turn> &turns);
    // The turns of one thread of a book, in order (time, then id).
    StoreResult thread(const QUuid &bookId, const QString &thread, QList<Turn> &turns);
    // Every turn of a book, thread by thread (Ask AI first, then tools by
    // name), each in order.
    StoreResult allTurns(const QUuid &bookId, QList<Turn> &turns);
    // The turn with this id (live ones only).
    StoreResult turnWithId(const QUuid &id, std::optional<Turn> &turn);
    StoreResult remove(const QUuid &turnId);
    StoreResult clearThread(const QUuid &bookId, const QString &thread);
    // Stores turns brought back from a backup; turns already here are left
    // as they are. `added` counts the new ones.
    StoreResult restore(const QList<Turn> &turns, int *added = nullptr);

    // Sync bookkeeping.
    StoreResult pendingTurns(qint64 afterRowId, int limit, QList<QPair<qint64, SyncTurn>> &turns);
    StoreResult syncTurnsWithIds(const QList<QUuid> &ids, QHash<QUuid, SyncTurn> &turns);
    struct SyncStep
    {
        QList<SyncTurn> arrived; // from the server; stored unless present
        QList<QUuid> gone;       // deleted on the server
        struct Pushed
        {
            QUuid id;
            qint64 pending = 0; // as sent: a later removal is still to send
            QString revision;
        };
        QList<Pushed> pushed;                // reached the server as this revision
        QList<QPair<QUuid, QString>> rebase; // deletion markers to send on this revision
    };
    StoreResult applySync(const SyncStep &step);

    // Inside a transaction of the store: the turns of a removed book go too
    // (as deletion markers where the server has them).
    static bool removeBookTurns(sqlite3 *db, const QString &bookIdText);

private:
    SqliteStore &m_store;
};
