/*
 * Keeps conversation turns in the TMTurn table and converts them to and from sync documents. Turns
 * added here start with a pending count of 1 and no revision; pendingTurns hands them to the sync
 * side, and applySync records the revision the server gave and settles the count. Removal deletes
 * a row that has no revision and turns one that has into a marker, which the readers of live turns
 * skip. addAll, clearThread, restore and applySync each run their statements in one transaction on
 * the store's connection.
 */
#include "store/conversation.h"

#include "store/sqlitestore.h"
#include "store/sqlstatement.h"

#include <QHash>
#include <functional>

namespace {

const QString ReadFailed = QStringLiteral("The library store couldn’t be read.");
const QString WriteFailed = QStringLiteral("The conversation couldn’t be saved.");

StoreError notAvailable()
{
    return StoreError{QStringLiteral("The library store is not available."), QString()};
}

// readTurn reads these by position, so a column added or moved here must be changed there too.
// Column 0 is left to pendingTurns, which pages by it.
constexpr const char *TurnColumns =
    "rowid_, id, book, thread, role, text, time, follows, answer, sync_revision, sync_deleted, sync_pending";

// NULL gives a null id, and so does text that is no UUID, because QUuid::fromString returns a null
// id for it.
QUuid columnUuid(sqlite3_stmt *s, int column)
{
    return sqlite3_column_type(s, column) == SQLITE_NULL ? QUuid() : QUuid::fromString(columnText(s, column));
}

// Expects a row selected with TurnColumns. A role other than "assistant" is read as User.
void readTurn(sqlite3_stmt *s, SyncTurn &row)
{
    Turn &t = row.turn;
    t.id = columnUuid(s, 1);
    t.bookId = columnUuid(s, 2);
    t.thread = columnText(s, 3);
    t.role = columnText(s, 4) == QLatin1String("assistant") ? Turn::Role::Assistant : Turn::Role::User;
    t.text = columnText(s, 5);
    t.time = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 6), Qt::UTC);
    t.follows = columnUuid(s, 7);
    t.answer = columnText(s, 8);
    // A NULL revision leaves the field as it was, so the row passed in should be fresh. Empty then
    // means the same as in insertTurn, which writes an empty revision as no value.
    if (sqlite3_column_type(s, 9) != SQLITE_NULL)
        row.revision = columnText(s, 9);
    row.deleted = sqlite3_column_int(s, 10) != 0;
    row.pending = sqlite3_column_int64(s, 11);
}

// An id that isn't set is passed on as an empty QVariant, never as id text, and columnUuid reads
// NULL back as a null id.
QVariant uuidOrNull(const QUuid &id)
{
    return id.isNull() ? QVariant() : QVariant(idText(id));
}

// INSERT OR IGNORE: a turn is never changed once stored.
bool insertTurn(sqlite3 *db, const Turn &t, const QString &revision, qint64 pending)
{
    // A row ignored as a duplicate also ends in SQLITE_DONE, so true means stored or already
    // there; restore tells the two apart by sqlite3_changes. The caller chooses the pending count:
    // 1 for turns that have to be sent, 0 for turns that came from the server.
    SqlStatement insert(db,
                        "INSERT OR IGNORE INTO TMTurn (id, book, thread, role, text, time, follows, answer,"
                        " sync_revision, sync_deleted, sync_pending) VALUES (?,?,?,?,?,?,?,?,?,0,?)");
    if (!insert.ok())
        return false;
    insert.bindText(1, idText(t.id));
    insert.bindText(2, idText(t.bookId));
    insert.bindText(3, t.thread);
    insert.bindText(4, Turn::roleName(t.role));
    insert.bindText(5, t.text);
    insert.bindInt(6, t.time.toMSecsSinceEpoch());
    insert.bindText(7, uuidOrNull(t.follows));
    insert.bindText(8, t.answer.isEmpty() ? QVariant() : QVariant(t.answer));
    insert.bindText(9, revision.isEmpty() ? QVariant() : QVariant(revision));
    insert.bindInt(10, pending);
    return insert.step() == SQLITE_DONE;
}

} // namespace

namespace TurnDocument {

// toTurn splits this at the colons again, which works because the text of a UUID holds none.
QString documentId(const QUuid &bookId, const QUuid &turnId)
{
    return QLatin1String(IdPrefix) + idText(bookId) + QLatin1Char(':') + idText(turnId);
}

// Looks at the prefix only; whether both ids are well formed is for toTurn to find out.
bool isTurnDocumentId(const QString &id)
{
    return id.startsWith(QLatin1String(IdPrefix));
}

QJsonObject fromTurn(const SyncTurn &row)
{
    const Turn &t = row.turn;
    QJsonObject doc{{QStringLiteral("_id"), documentId(t.bookId, t.id)}};
    // A turn the server never had goes without a revision, which CouchDB takes as a new document.
    if (!row.revision.isEmpty())
        doc.insert(QStringLiteral("_rev"), row.revision);
    // A deletion carries the id, the revision and the flag, nothing else. The content isn't
    // needed, and removeWhere has emptied the text by then anyway.
    if (row.deleted) {
        doc.insert(QStringLiteral("_deleted"), true);
        return doc;
    }
    doc.insert(QStringLiteral("type"), QLatin1String(TypeName));
    doc.insert(QStringLiteral("book"), idText(t.bookId));
    doc.insert(QStringLiteral("thread"), t.thread);
    doc.insert(QStringLiteral("role"), Turn::roleName(t.role));
    doc.insert(QStringLiteral("text"), t.text);
    doc.insert(QStringLiteral("time"), t.time.toMSecsSinceEpoch());
    // Both optional fields are written as an explicit null when unset; toTurn reads null and a
    // missing field alike.
    doc.insert(QStringLiteral("follows"), t.follows.isNull() ? QJsonValue() : QJsonValue(idText(t.follows)));
    doc.insert(QStringLiteral("answer"), t.answer.isEmpty() ? QJsonValue() : QJsonValue(t.answer));
    return doc;
}

// Returns the turn, or the reason for refusing the document. Nothing is stored here, and the
// revision isn't read, so the caller has to take it from the document itself.
std::variant<Turn, QString> toTurn(const QJsonObject &doc)
{
    const QStringList parts = doc.value(QStringLiteral("_id")).toString().split(QLatin1Char(':'));
    // The id must split into exactly three parts: "turn:a:b" goes on to the UUID check, while
    // "turn:a" and "turn:a:b:c" are refused.
    if (parts.size() != 3 || parts.at(0) != QLatin1String("turn"))
        return QStringLiteral("not a turn id");
    Turn t;
    t.bookId = QUuid::fromString(parts.at(1));
    t.id = QUuid::fromString(parts.at(2));
    if (t.bookId.isNull() || t.id.isNull())
        return QStringLiteral("an id that is not a UUID");
    if (doc.value(QStringLiteral("type")).toString() != QLatin1String(TypeName))
        return QStringLiteral("not a turn");
    // Compared as UUIDs, not as text, so upper and lower case spellings of the same id match.
    if (QUuid::fromString(doc.value(QStringLiteral("book")).toString()) != t.bookId)
        return QStringLiteral("the book does not match the id");
    const QJsonValue thread = doc.value(QStringLiteral("thread"));
    const QJsonValue role = doc.value(QStringLiteral("role"));
    const QJsonValue text = doc.value(QStringLiteral("text"));
    const QJsonValue time = doc.value(QStringLiteral("time"));
    // An empty thread is refused, because a turn is found by its thread; an empty text is
    // accepted.
    if (!thread.isString() || thread.toString().isEmpty() || !text.isString() || !time.isDouble())
        return QStringLiteral("a missing or wrong field");
    // A missing role is undefined and equals neither string, so it is refused here as well.
    if (role != QLatin1String("user") && role != QLatin1String("assistant"))
        return QStringLiteral("an unknown role");
    t.thread = thread.toString();
    t.role = role == QLatin1String("user") ? Turn::Role::User : Turn::Role::Assistant;
    t.text = text.toString();
    t.time = QDateTime::fromMSecsSinceEpoch(time.toInteger(), Qt::UTC);
    const QJsonValue follows = doc.value(QStringLiteral("follows"));
    if (!follows.isNull() && !follows.isUndefined()) {
        if (!follows.isString())
            return QStringLiteral("a missing or wrong field");
        t.follows = QUuid::fromString(follows.toString());
    }
    const QJsonValue answer = doc.value(QStringLiteral("answer"));
    // More lenient than the fields above: an answer that isn't a string is dropped and the turn is
    // kept.
    if (answer.isString())
        t.answer = answer.toString();
    return t;
}

} // namespace TurnDocument

StoreResult Conversations::add(Turn &turn)
{
    QList<Turn> one{turn};
    StoreResult result = addAll(one);
    // Copied back on failure too, so the caller's turn keeps the id and time it was given and a
    // second try stores it under the same id.
    turn = one.first();
    return result;
}

StoreResult Conversations::addAll(QList<Turn> &turns)
{
    sqlite3 *db = m_store.m_db;
    if (!db)
        return notAvailable();
    // IMMEDIATE takes the write lock at once, so a busy database shows up here and not halfway
    // through the inserts.
    if (auto error = m_store.exec("BEGIN IMMEDIATE"))
        return error;
    for (Turn &turn : turns) {
        // Ids and times are filled in the caller's own list and stay there after a rollback.
        if (turn.id.isNull())
            turn.id = QUuid::createUuid();
        if (!turn.time.isValid())
            turn.time = QDateTime::currentDateTimeUtc();
        if (!insertTurn(db, turn, QString(), 1)) {
            // The error is taken before the rollback, because the next statement on the connection
            // replaces SQLite's message.
            StoreError error = m_store.errorFromDb(WriteFailed);
            m_store.exec("ROLLBACK");
            return error;
        }
    }
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. The rollback ends it so that the next BEGIN works.
    if (auto error = m_store.exec("COMMIT")) {
        m_store.exec("ROLLBACK");
        return error;
    }
    return std::nullopt;
}

StoreResult Conversations::thread(const QUuid &bookId, const QString &thread, QList<Turn> &turns)
{
    if (!m_store.m_db)
        return notAvailable();
    // The id decides between turns with the same millisecond, so the order is the same at every
    // read.
    const QByteArray sql =
        QByteArray("SELECT ") + TurnColumns +
        " FROM TMTurn WHERE book = ? AND thread = ? AND sync_deleted = 0 ORDER BY time, id";
    SqlStatement query(m_store.m_db, sql.constData());
    if (!query.ok())
        return m_store.errorFromDb(ReadFailed);
    query.bindText(1, idText(bookId));
    query.bindText(2, thread);
    // Rows are appended and the list isn't cleared first. After a read error it may already hold
    // some of the turns.
    if (!query.readRows([&turns](sqlite3_stmt *s) {
            SyncTurn row;
            readTurn(s, row);
            turns.append(row.turn);
        }))
        return m_store.errorFromDb(ReadFailed);
    return std::nullopt;
}

StoreResult Conversations::allTurns(const QUuid &bookId, QList<Turn> &turns)
{
    if (!m_store.m_db)
        return notAvailable();
    // The comparison is 0 for the chat thread and 1 for the others, which puts chat first. The
    // name is Turn::AskThread spelled out in SQL, so both must change together.
    const QByteArray sql = QByteArray("SELECT ") + TurnColumns +
                           " FROM TMTurn WHERE book = ? AND sync_deleted = 0"
                           " ORDER BY thread != 'chat', thread, time, id";
    SqlStatement query(m_store.m_db, sql.constData());
    if (!query.ok())
        return m_store.errorFromDb(ReadFailed);
    query.bindText(1, idText(bookId));
    if (!query.readRows([&turns](sqlite3_stmt *s) {
            SyncTurn row;
            readTurn(s, row);
            turns.append(row.turn);
        }))
        return m_store.errorFromDb(ReadFailed);
    return std::nullopt;
}

StoreResult Conversations::turnWithId(const QUuid &id, std::optional<Turn> &turn)
{
    // The lookup is shared with the sync side and also returns deletion markers, hence the check
    // of the deleted flag below.
    QHash<QUuid, SyncTurn> rows;
    if (auto error = syncTurnsWithIds({id}, rows))
        return error;
    // Cleared only once the read succeeded: on an error the caller's value is untouched, and on
    // success an empty one means there is no such live turn.
    turn.reset();
    if (auto it = rows.constFind(id); it != rows.constEnd() && !it->deleted)
        turn = it->turn;
    return std::nullopt;
}

namespace {
// A turn the server never had goes at once; one it has stays as a deletion
// marker until the deletion reached it.
bool removeWhere(sqlite3 *db, const char *where, const std::function<void(SqlStatement &)> &bind)
{
    // Both statements end in the same condition, so bind must fit both. The condition follows an
    // AND, so one with an OR at its top level would need parentheses.
    const QByteArray drop = QByteArray("DELETE FROM TMTurn WHERE sync_revision IS NULL AND ") + where;
    // After the delete, the rows still matching have a revision. A synced turn at pending 0
    // becomes a marker at 1; removing it again changes nothing, because sync_deleted is no longer
    // 0. The words are wiped from the row at once, without waiting for the server.
    const QByteArray mark = QByteArray("UPDATE TMTurn SET sync_deleted = 1, sync_pending = sync_pending + 1,"
                                       " text = '', answer = NULL WHERE sync_deleted = 0 AND ") +
                            where;
    for (const QByteArray &sql : {drop, mark}) {
        SqlStatement st(db, sql.constData());
        if (!st.ok())
            return false;
        bind(st);
        if (st.step() != SQLITE_DONE)
            return false;
    }
    return true;
}
} // namespace

StoreResult Conversations::remove(const QUuid &turnId)
{
    if (!m_store.m_db)
        return notAvailable();
    // An id that matches no row is no error: both statements then simply change nothing.
    if (!removeWhere(m_store.m_db, "id = ?", [&](SqlStatement &st) { st.bindText(1, idText(turnId)); }))
        return m_store.errorFromDb(WriteFailed);
    return std::nullopt;
}

StoreResult Conversations::clearThread(const QUuid &bookId, const QString &thread)
{
    sqlite3 *db = m_store.m_db;
    if (!db)
        return notAvailable();
    // Deleting and marking belong together: if the marking fails, the rollback brings the deleted
    // rows back.
    if (auto error = m_store.exec("BEGIN IMMEDIATE"))
        return error;
    if (!removeWhere(db, "book = ? AND thread = ?", [&](SqlStatement &st) {
            st.bindText(1, idText(bookId));
            st.bindText(2, thread);
        })) {
        StoreError error = m_store.errorFromDb(WriteFailed);
        m_store.exec("ROLLBACK");
        return error;
    }
    return m_store.exec("COMMIT");
}

// Starts no transaction of its own, so on false the caller has to roll back. The id is compared as
// text and must be spelled as idText spells it.
bool Conversations::removeBookTurns(sqlite3 *db, const QString &bookIdText)
{
    return removeWhere(db, "book = ?", [&](SqlStatement &st) { st.bindText(1, bookIdText); });
}

StoreResult Conversations::restore(const QList<Turn> &turns, int *added)
{
    sqlite3 *db = m_store.m_db;
    if (!db)
        return notAvailable();
    if (auto error = m_store.exec("BEGIN IMMEDIATE"))
        return error;
    int count = 0;
    for (const Turn &turn : turns) {
        // Unlike addAll, a turn without an id is refused and not given one: with a new id at each
        // restore the same turn would be stored again and again. One refused turn undoes the whole
        // restore.
        if (turn.id.isNull() || turn.bookId.isNull() || !insertTurn(db, turn, QString(), 1)) {
            StoreError error = m_store.errorFromDb(WriteFailed);
            m_store.exec("ROLLBACK");
            return error;
        }
        // 1 for a turn that was inserted, 0 for one ignored as already present: of five turns with
        // three already here, the count is 2.
        count += sqlite3_changes(db);
    }
    if (auto error = m_store.exec("COMMIT")) {
        m_store.exec("ROLLBACK");
        return error;
    }
    // Written only after the commit, so a failed restore leaves the caller's number alone.
    if (added)
        *added = count;
    return std::nullopt;
}

StoreResult Conversations::pendingTurns(qint64 afterRowId, int limit, QList<QPair<qint64, SyncTurn>> &turns)
{
    if (!m_store.m_db)
        return notAvailable();
    // Pages by row id: with pending rows 3, 5 and 9 and a limit of 2, starting after 0 gives 3 and
    // 5, and starting after 5 gives 9. Deletion markers are included, since they have to be sent
    // too.
    const QByteArray sql = QByteArray("SELECT ") + TurnColumns +
                           " FROM TMTurn WHERE sync_pending != 0 AND rowid_ > ? ORDER BY rowid_ LIMIT ?";
    SqlStatement query(m_store.m_db, sql.constData());
    if (!query.ok())
        return m_store.errorFromDb(ReadFailed);
    query.bindInt(1, afterRowId);
    query.bindInt(2, limit);
    if (!query.readRows([&turns](sqlite3_stmt *s) {
            auto &entry = turns.emplace_back();
            entry.first = sqlite3_column_int64(s, 0);
            readTurn(s, entry.second);
        }))
        return m_store.errorFromDb(ReadFailed);
    return std::nullopt;
}

StoreResult Conversations::syncTurnsWithIds(const QList<QUuid> &ids, QHash<QUuid, SyncTurn> &turns)
{
    if (!m_store.m_db)
        return notAvailable();
    const QByteArray sql = QByteArray("SELECT ") + TurnColumns + " FROM TMTurn WHERE id = ?";
    SqlStatement query(m_store.m_db, sql.constData());
    if (!query.ok())
        return m_store.errorFromDb(ReadFailed);
    for (const QUuid &id : ids) {
        query.bindText(1, idText(id));
        // The entry is made inside the row callback, so an id that isn't stored gets no entry in
        // the hash. Markers are returned along with live turns.
        if (!query.readRows([&](sqlite3_stmt *s) { readTurn(s, turns[id]); }))
            return m_store.errorFromDb(ReadFailed);
        // A stepped statement has to be reset before SQLite accepts new values for it.
        query.reset();
    }
    return std::nullopt;
}

StoreResult Conversations::applySync(const SyncStep &step)
{
    sqlite3 *db = m_store.m_db;
    if (!db)
        return notAvailable();
    if (auto error = m_store.exec("BEGIN IMMEDIATE"))
        return error;
    // An empty list counts as done without preparing a statement.
    auto run = [db](const char *sql, const auto &items, auto &&bind) {
        if (items.isEmpty())
            return true;
        SqlStatement st(db, sql);
        return st.ok() && st.runForEach(items, bind);
    };
    bool written = true;
    // A turn already here is left as it is, with its own revision and pending count.
    for (const SyncTurn &row : step.arrived)
        written = written && insertTurn(db, row.turn, row.revision, 0);
    // The chain stops at the first failure. A marker sent at count 1 and still at 1 is deleted
    // first; the update after it finds no row. In the other order the update would set the count
    // to 0 and the delete would miss the marker. A live turn still at the count sent drops to 0,
    // while one whose count has moved from 1 to 2 gets the revision but stays at 2 and is sent
    // again.
    written = written &&
              run("DELETE FROM TMTurn WHERE id = ?", step.gone,
                  [](SqlStatement &st, const QUuid &id) { st.bindText(1, idText(id)); }) &&
              run("DELETE FROM TMTurn WHERE id = ? AND sync_deleted = 1 AND sync_pending = ?", step.pushed,
                  [](SqlStatement &st, const SyncStep::Pushed &p) {
                      st.bindText(1, idText(p.id));
                      st.bindInt(2, p.pending);
                  }) &&
              run("UPDATE TMTurn SET sync_revision = ?,"
                  " sync_pending = CASE WHEN sync_pending = ? THEN 0 ELSE sync_pending END WHERE id = ?",
                  step.pushed,
                  [](SqlStatement &st, const SyncStep::Pushed &p) {
                      st.bindText(1, p.revision);
                      // The count as it was when sent, not as it is now; comparing the two reveals
                      // a change made in between.
                      st.bindInt(2, p.pending);
                      st.bindText(3, idText(p.id));
                  }) &&
              run("UPDATE TMTurn SET sync_revision = ? WHERE id = ?", step.rebase,
                  [](SqlStatement &st, const auto &p) {
                      // Only the revision changes. The pending count stays, so pendingTurns still
                      // returns the marker and it goes out on the newer revision.
                      st.bindText(1, p.second);
                      st.bindText(2, idText(p.first));
                  });
    if (!written) {
        StoreError error = m_store.errorFromDb(WriteFailed);
        m_store.exec("ROLLBACK");
        return error;
    }
    if (auto error = m_store.exec("COMMIT")) {
        m_store.exec("ROLLBACK");
        return error;
    }
    return std::nullopt;
}
