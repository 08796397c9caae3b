/*
 * Keeps the library in one SQLite file, reached through the single connection m_db. open() comes
 * first: it checks the file, connects, refuses newer schemas and migrates older ones; while m_db
 * is null, readBooks() and write() return an error. readBooks() loads the short columns of the
 * live rows, and fulfillFault() later fetches the long texts of one book by its row id. write()
 * stores a batch in one transaction, in which triggers log the id of each record touched.
 * lastChange() and changesSince() read that log, so a caller can catch up from a point it
 * remembers.
 */
#include "store/sqlitestore.h"

#include "store/sqlstatement.h"
#include "store/storefilecheck.h"
#include "store/syncrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

// Builds the text of the sync_times column: attribute names mapped to their change times. A time
// of 0 counts as none and is left out, so a book with only its title changed at 1700 gives
// {"title":1700}.
QByteArray changeTimesJson(const TMBook *book)
{
    QJsonObject times;
    for (int i = 0; i < TMBook::AttributeCount; ++i) {
        if (const qint64 t = book->changeTime(TMBook::Attribute(i)))
            times.insert(TMBook::attributeName(TMBook::Attribute(i)), t);
    }
    // A deletion marker keeps the moment of the deletion for sync to weigh.
    if (book->deletedAt())
        times.insert(QLatin1String(SyncDeletedTimeKey), book->deletedAt());
    return QJsonDocument(times).toJson(QJsonDocument::Compact);
}

} // namespace

SqliteStore::SqliteStore(QString path)
    : m_path(std::move(path))
{
}

SqliteStore::~SqliteStore()
{
    close();
}

void SqliteStore::close()
{
    // Unlike closeWithoutWriting(), this leaves SQLite's checkpoint on close in force, so the last
    // connection to close folds the log into the file.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

StoreError SqliteStore::errorFromDb(const QString &what) const
{
    // sqlite3_open_v2 leaves the handle null only when it could not allocate one, hence the
    // out-of-memory code.
    if (!m_db)
        return StoreErrors::fromSqlite(what, m_path, SQLITE_NOMEM, 0, QStringLiteral("out of memory"));
    // These calls describe the most recent failure on the connection. Build the error before a
    // ROLLBACK or a close, or its cause is lost.
    return StoreErrors::fromSqlite(what, m_path, sqlite3_extended_errcode(m_db), sqlite3_system_errno(m_db),
                                   QString::fromUtf8(sqlite3_errmsg(m_db)));
}

// A StoreResult holds a value when something went wrong, so "if (exec(...))" reads as "if it
// failed". The text may hold several statements; they run in order and stop at the first error.
StoreResult SqliteStore::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated this copy of the message, so it is freed here; errorFromDb() reads the
        // text from the connection instead.
        sqlite3_free(message);
        return errorFromDb(QStringLiteral("The library store could not be updated."));
    }
    return std::nullopt;
}

void SqliteStore::removeSidecarsCreatedSince(bool hadWal, bool hadShm) const
{
    // A read-only look at a WAL database creates its log and index files; a
    // store we refuse is left as it was found.
    const QString wal = m_path + QStringLiteral("-wal");
    // The size is 0 for a missing file as well, and removing that does nothing. A log with content
    // stays, since it may hold committed data.
    if (!hadWal && QFileInfo(wal).size() == 0)
        QFile::remove(wal);
    // Tested after the log was dealt with: the index file goes only when no log is left beside it.
    if (!hadShm && !QFileInfo::exists(wal))
        QFile::remove(m_path + QStringLiteral("-shm"));
}

void SqliteStore::closeWithoutWriting()
{
    if (!m_db)
        return;
    // Closing the last connection would fold the write-ahead log into the
    // file: not into one that turned out unreadable.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // open() can get here while one of its statements still exists. sqlite3_close would refuse
    // then; the v2 call lets the connection end with its last statement.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    removeSidecarsCreatedSince(m_hadWal, m_hadShm);
}

StoreResult SqliteStore::open()
{
    // Opening twice is harmless: the second call keeps the connection and reports success.
    if (m_db)
        return std::nullopt;
    // What was there before we looked: only what we made is ever removed.
    m_hadWal = QFileInfo::exists(m_path + QStringLiteral("-wal"));
    m_hadShm = QFileInfo::exists(m_path + QStringLiteral("-shm"));
    // Runs before the read-write open below, so that a refused file is never opened for writing by
    // this connection.
    if (auto error = StoreFileCheck::check(m_path)) {
        removeSidecarsCreatedSince(m_hadWal, m_hadShm);
        return error;
    }

    const QFileInfo info(m_path);
    // SQLite can create the file but not the folders above it. mkpath() also succeeds when the
    // folder is already there.
    if (!QDir().mkpath(info.absolutePath())) {
        return StoreError{QStringLiteral("The folder “%1” couldn’t be created.").arg(info.absolutePath()),
                          QStringLiteral("{NSFilePath = \"%1\"}").arg(m_path), StoreError::Kind::Unreadable};
    }

    const QByteArray path = QFile::encodeName(m_path);
    if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still hands back a connection. It carries the error, so it is read
        // first, and it has to be closed all the same.
        StoreError error = errorFromDb(QStringLiteral("The library store couldn’t be opened."));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return error;
    }
    // A lock held by another connection is waited for up to 2000 ms before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 2000);

    // The error is taken before closing, because the connection it is read from is gone
    // afterwards.
    auto fail = [this](const QString &what) {
        StoreError error = errorFromDb(what);
        closeWithoutWriting();
        return error;
    };

    // Reading the schema proves the file is a database before anything is
    // written to it.
    {
        // sqlite3_open_v2 does not read the file's content, so a bad file may show only here. A
        // new, empty file passes, as count(*) gives a row even for zero tables.
        SqlStatement probe(m_db, "SELECT count(*) FROM sqlite_master");
        if (!probe.ok() || probe.step() != SQLITE_ROW)
            return fail(QStringLiteral("The library store couldn’t be read."));
    }
    const int onDisk = schemaVersionOnDisk();
    if (onDisk > SchemaVersion) {
        StoreError error = StoreErrors::newerVersion(m_path, onDisk);
        closeWithoutWriting();
        return error;
    }

    {
        SqlStatement wal(m_db, "PRAGMA journal_mode=WAL");
        if (!wal.ok() || wal.step() != SQLITE_ROW ||
            columnText(wal.get(), 0).compare("wal", Qt::CaseInsensitive))
            return fail(QStringLiteral("The library store couldn’t be opened for writing."));
    }
    // In WAL mode, FULL syncs the log at each commit; with NORMAL, a power cut could take back the
    // latest commits.
    if (exec("PRAGMA synchronous=FULL"))
        return fail(QStringLiteral("The library store couldn’t be opened for writing."));

    // Must come before the index and the log clean-up below, since it creates the tables they
    // name.
    if (auto error = migrate()) {
        closeWithoutWriting();
        return error;
    }
    // Indexes that only speed reads up stand outside the schema versions, so
    // an older build still opens the file. Without one a read is slower,
    // never wrong: failing to make it is no failure to open. (Sync looks for
    // its few pending rows after every save.)
    static_cast<void>(
        exec("CREATE INDEX IF NOT EXISTS TMBook_pending ON TMBook(rowid_) WHERE sync_pending != 0"));
    // The change log needs only the latest write of each record (a reader
    // behind it finds that one still): the earlier ones go once they
    // outnumber the records. Left for the next time when that fails.
    static_cast<void>(exec("DELETE FROM TMBook_change WHERE"
                           " (SELECT count(*) FROM TMBook_change) > 2 * (SELECT count(*) FROM TMBook) + 1000"
                           " AND seq NOT IN (SELECT max(seq) FROM TMBook_change GROUP BY id)"));
    return std::nullopt;
}

std::optional<qint64> SqliteStore::dataVersion()
{
    if (!m_db)
        return std::nullopt;
    // The number means something only when compared with an earlier one from this same connection.
    SqlStatement version(m_db, "PRAGMA data_version");
    if (!version.ok() || version.step() != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(version.get(), 0);
}

std::optional<qint64> SqliteStore::lastChange()
{
    if (!m_db)
        return std::nullopt;
    // max() over an empty table is NULL, which coalesce turns into 0. The clean-up in open() keeps
    // the newest row of each id, and so the highest seq of all: this value does not fall back, and
    // new rows continue after it.
    SqlStatement last(m_db, "SELECT coalesce(max(seq), 0) FROM TMBook_change");
    if (!last.ok() || last.step() != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(last.get(), 0);
}

StoreResult SqliteStore::changesSince(qint64 sequence, std::vector<StoredChange> &changes, qint64 &last)
{
    // Set first, so that on each error path the caller's point has not moved.
    last = sequence;
    if (!m_db)
        return StoreError{QStringLiteral("The library store is not available."), QString()};
    // Live: a row has that id and is no deletion marker.
    SqlStatement query(m_db, "SELECT c.id, c.seq, EXISTS (SELECT 1 FROM TMBook t WHERE t.id = c.id"
                             " AND t.sync_deleted = 0) FROM TMBook_change c WHERE c.seq > ? ORDER BY c.seq");
    if (!query.ok())
        return errorFromDb(QStringLiteral("The library store couldn’t be read."));
    query.bindInt(1, sequence);
    // Rows come in seq order, so the last one read leaves its number in `last`. From point 10,
    // with 11 for A, 12 for B and 13 for A, the caller gets three changes and 13. Whether a record
    // is live is judged now, not at the time of the write: if 13 deleted A, its entry for 11 says
    // not live too.
    const bool read = query.readRows([&](sqlite3_stmt *s) {
        StoredChange &change = changes.emplace_back();
        if (sqlite3_column_type(s, 0) != SQLITE_NULL)
            change.id = QUuid::fromString(columnText(s, 0));
        last = sqlite3_column_int64(s, 1);
        change.live = sqlite3_column_int(s, 2) != 0;
    });
    if (!read) {
        // A half-read list would look complete. Everything in the vector goes, including what the
        // caller had in it before the call.
        changes.clear();
        last = sequence;
        return errorFromDb(QStringLiteral("The library store couldn’t be read."));
    }
    return std::nullopt;
}

int SqliteStore::schemaVersionOnDisk()
{
    // SQLite reports 0 for a new file, which is where the migration steps start; -1 is kept for a
    // failed read.
    SqlStatement version(m_db, "PRAGMA user_version");
    if (!version.ok() || version.step() != SQLITE_ROW)
        return -1;
    return sqlite3_column_int(version.get(), 0);
}

StoreResult SqliteStore::migrate()
{
    // Step N takes a database of version N to version N + 1. Never edit a step
    // once released: add a new one.
    static const char *const Steps[] = {
        // 0 -> 1: the book record and the key-value table.
        "CREATE TABLE TMBook ("
        " rowid_ INTEGER PRIMARY KEY,"
        " id TEXT, bookID INTEGER NOT NULL DEFAULT 0, title TEXT, author TEXT, coverURL TEXT,"
        " releaseDate TEXT, storeURL TEXT, timestamp INTEGER, about TEXT, synopsis TEXT, summary TEXT,"
        " characters TEXT, notes TEXT, themes TEXT, symbolism TEXT, quotes TEXT, trivia TEXT, analysis TEXT,"
        " insights TEXT, context TEXT, questions TEXT, adaptions TEXT,"
        " sync_revision TEXT, sync_pending INTEGER NOT NULL DEFAULT 0, sync_deleted INTEGER NOT NULL DEFAULT "
        "0,"
        " sync_times TEXT);"
        "CREATE INDEX TMBook_id ON TMBook(id);"
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);",
        // 1 -> 2: the change log, so that a connection finds what others
        // wrote without reading every row: the id of every record written
        // (inserted, changed or removed), in the order of the writes. And the
        // ids of books removed from this device, so that one coming back from
        // sync can be told from a new one.
        "CREATE TABLE TMBook_change (seq INTEGER PRIMARY KEY, id TEXT);"
        "CREATE TABLE TMBook_removed (id TEXT PRIMARY KEY);"
        "CREATE TRIGGER TMBook_inserted AFTER INSERT ON TMBook BEGIN"
        " INSERT INTO TMBook_change (id) VALUES (new.id);"
        " DELETE FROM TMBook_removed WHERE id = new.id;"
        " END;"
        "CREATE TRIGGER TMBook_updated AFTER UPDATE ON TMBook BEGIN"
        " INSERT INTO TMBook_change (id) VALUES (new.id);"
        " INSERT INTO TMBook_change (id) SELECT old.id WHERE old.id IS NOT new.id;"
        " END;"
        "CREATE TRIGGER TMBook_deleted AFTER DELETE ON TMBook BEGIN"
        " INSERT INTO TMBook_change (id) VALUES (old.id);"
        " INSERT OR IGNORE INTO TMBook_removed (id) SELECT old.id WHERE old.id IS NOT NULL;"
        " END;",
        // 2 -> 3: the turns of the books' conversations, one row each.
        "CREATE TABLE TMTurn ("
        " rowid_ INTEGER PRIMARY KEY,"
        " id TEXT NOT NULL UNIQUE, book TEXT NOT NULL, thread TEXT NOT NULL, role TEXT NOT NULL,"
        " text TEXT NOT NULL, time INTEGER NOT NULL, follows TEXT, answer TEXT,"
        " sync_revision TEXT, sync_pending INTEGER NOT NULL DEFAULT 0, sync_deleted INTEGER NOT NULL DEFAULT "
        "0);"
        "CREATE INDEX TMTurn_book ON TMTurn(book, thread, time);",
    };
    // Steps is indexed by the version on disk, so its length has to match for each version below
    // SchemaVersion to find its step.
    static_assert(std::size(Steps) == SchemaVersion, "one migration step per schema version");

    // A file of version 1 runs Steps[1] and Steps[2], each in its own transaction. If the second
    // fails, the file stays a sound version 2, and the next open() carries on from there.
    for (int version = schemaVersionOnDisk(); version < SchemaVersion; ++version) {
        if (version < 0)
            return errorFromDb(QStringLiteral("The library store couldn’t be read."));
        if (auto error = exec("BEGIN IMMEDIATE"))
            return error;
        const QByteArray setVersion = "PRAGMA user_version=" + QByteArray::number(version + 1);
        // The first failure ends the chain, so COMMIT is not tried after a broken step.
        if (exec(Steps[version]) || exec(setVersion.constData()) || exec("COMMIT")) {
            StoreError error = errorFromDb(QStringLiteral("The library store couldn’t be upgraded."));
            exec("ROLLBACK");
            return error;
        }
    }
    return std::nullopt;
}

StoreResult SqliteStore::readBooks(std::vector<StoredBookRow> &rows)
{
    if (!m_db)
        return StoreError{QStringLiteral("The library store is not available."), QString()};
    // The greatest row id bounds the number of rows and costs one look-up
    // (counting would read the whole table once more).
    if (SqlStatement last(m_db, "SELECT max(rowid_) FROM TMBook"); last.ok() && last.step() == SQLITE_ROW)
        rows.reserve(size_t(std::clamp<sqlite3_int64>(sqlite3_column_int64(last.get(), 0), 0, 1'000'000)));
    // The column order is tied to the TMBook attributes: the row id is column 0 and attribute a is
    // column a + 1. The eight short attributes fill columns 1 to 8, so sync_revision is 9 and
    // sync_times 10. An attribute added before About must be added here in the same place.
    const QByteArray sql =
        "SELECT rowid_, id, bookID, title, author, coverURL, releaseDate, storeURL, timestamp, "
        "sync_revision, sync_times FROM TMBook WHERE sync_deleted = 0 ORDER BY rowid_";
    SqlStatement query(m_db, sql.constData());
    if (!query.ok())
        return errorFromDb(QStringLiteral("The library store couldn’t be read."));
    const bool read = query.readRows([&rows](sqlite3_stmt *s) {
        StoredBookRow &row = rows.emplace_back();
        row.rowId = sqlite3_column_int64(s, 0);
        for (int a = 0; a < TMBook::About; ++a)
            row.values[a] = columnAttribute(s, a + 1, a);
        const int revColumn = TMBook::About + 1;
        if (sqlite3_column_type(s, revColumn) != SQLITE_NULL)
            row.revision = columnText(s, revColumn);
        if (sqlite3_column_type(s, revColumn + 1) != SQLITE_NULL) {
            row.changeTimesJson =
                QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, revColumn + 1)),
                           sqlite3_column_bytes(s, revColumn + 1));
        }
    });
    if (!read) {
        // An error halfway must not pass for a smaller library, so the rows already read are
        // dropped.
        rows.clear();
        return errorFromDb(QStringLiteral("The library store couldn’t be read."));
    }
    return std::nullopt;
}

void SqliteStore::fulfillFault(TMBook *book)
{
    // Row id 0 marks a book that was not yet written, so there is nothing to fetch.
    if (!m_db || book->m_rowId == 0)
        return;
    SqlStatement query(
        m_db, "SELECT about, synopsis, summary, characters, notes, themes, symbolism, quotes, trivia, "
              "analysis, insights, context, questions, adaptions FROM TMBook WHERE rowid_ = ?");
    query.bindInt(1, book->m_rowId);
    if (!query.ok() || query.step() != SQLITE_ROW)
        return;
    // The SELECT lists the long texts in attribute order from About on, so About is column 0 and
    // the next one column 1. A NULL column leaves the book's value as it is.
    for (int a = TMBook::About; a < TMBook::AttributeCount; ++a) {
        const int column = a - TMBook::About;
        if (sqlite3_column_type(query.get(), column) != SQLITE_NULL)
            book->m_values[a] = columnText(query.get(), column);
    }
}

StoreResult SqliteStore::write(const QList<TMBook *> &inserted, const QList<TMBook *> &updated,
                               const QList<TMBook *> &deleted)
{
    if (!m_db)
        return StoreError{
            QStringLiteral("The library store is not available, so the change couldn’t be saved."),
            QString()};
    // IMMEDIATE takes the write lock at once, so a busy library is reported here and not midway
    // through the batch.
    if (auto error = exec("BEGIN IMMEDIATE"))
        return error;

    // The error is built first, as a successful ROLLBACK would replace the failure it describes.
    auto rollback = [this](const QString &what) {
        StoreError error = errorFromDb(what);
        exec("ROLLBACK");
        return error;
    };
    const QString failed = QStringLiteral("The library couldn’t be saved.");

    // Held back until COMMIT has succeeded: after a rollback, the objects must not carry ids of
    // rows that do not exist.
    QList<qint64> newRowIds;
    if (!inserted.isEmpty()) {
        const QByteArray sql =
            QByteArray("INSERT INTO TMBook (") + BookColumnList +
            ", sync_pending, sync_times) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,?)";
        SqlStatement insert(m_db, sql.constData());
        if (!insert.ok())
            return rollback(failed);
        for (const TMBook *book : inserted) {
            for (int a = 0; a < TMBook::AttributeCount; ++a)
                insert.bindAttribute(a + 1, a, book->m_values[a]);
            // The literal 1 for sync_pending takes no parameter number, so sync_times directly
            // follows the attributes.
            insert.bindText(TMBook::AttributeCount + 1, QString::fromUtf8(changeTimesJson(book)));
            if (insert.step() != SQLITE_DONE)
                return rollback(failed);
            // The insert trigger adds a row to TMBook_change, but SQLite restores this value when
            // a trigger ends, so it is the book's own row id.
            newRowIds.append(sqlite3_last_insert_rowid(m_db));
            insert.reset();
        }
    }

    for (const TMBook *book : updated) {
        // Without this, an unchanged book would still be marked for sync and logged as written.
        if (book->m_dirty.none())
            continue;
        // The text is built for each book, since the changed columns differ. With title and notes
        // dirty it sets "title = ?, notes = ?, " and then the fixed part, so parameters 1 and 2
        // are the values, 3 the times and 4 the row id. Attribute names serve as column names and
        // must match the schema.
        QByteArray sql = "UPDATE TMBook SET ";
        for (int a = 0; a < TMBook::AttributeCount; ++a) {
            if (book->m_dirty.test(a))
                sql += TMBook::attributeName(TMBook::Attribute(a)).toLatin1() + " = ?, ";
        }
        sql += "sync_pending = sync_pending + 1, sync_times = ? WHERE rowid_ = ?";
        SqlStatement update(m_db, sql.constData());
        if (!update.ok())
            return rollback(failed);
        int index = 1;
        // Must visit the dirty attributes in the same order as the loop that wrote the
        // placeholders, or values land in the wrong columns.
        for (int a = 0; a < TMBook::AttributeCount; ++a) {
            if (book->m_dirty.test(a))
                update.bindAttribute(index++, a, book->m_values[a]);
        }
        update.bindText(index++, QString::fromUtf8(changeTimesJson(book)));
        update.bindInt(index, book->m_rowId);
        if (update.step() != SQLITE_DONE)
            return rollback(failed);
    }

    // Because this is an UPDATE, the update trigger logs the id and the delete trigger does not
    // run. changesSince() then reports the record as not live, since sync_deleted is set. The id
    // stays in the row.
    if (!deleted.isEmpty()) {
        // The row stays behind as a deletion marker, without its content, until
        // the deletion has reached the sync server.
        const QByteArray sql =
            "UPDATE TMBook SET sync_deleted = 1, sync_pending = sync_pending + 1, title = NULL, author = "
            "NULL,"
            " coverURL = NULL, releaseDate = NULL, storeURL = NULL, about = NULL, synopsis = NULL,"
            " summary = NULL, characters = NULL, notes = NULL, themes = NULL, symbolism = NULL,"
            " quotes = NULL, trivia = NULL, analysis = NULL, insights = NULL, context = NULL,"
            " questions = NULL, adaptions = NULL, sync_times = ? WHERE rowid_ = ?";
        SqlStatement remove(m_db, sql.constData());
        if (!remove.ok())
            return rollback(failed);
        if (!remove.runForEach(deleted, [](SqlStatement &st, const TMBook *book) {
                st.bindText(1, QString::fromUtf8(changeTimesJson(book)));
                st.bindInt(2, book->m_rowId);
            }))
            return rollback(failed);
        // Uses the same connection and so the same transaction: a book and its conversation turns
        // go together, or both stay.
        for (const TMBook *book : deleted) {
            if (!Conversations::removeBookTurns(m_db, idText(book->id())))
                return rollback(failed);
        }
    }

    if (auto error = exec("COMMIT")) {
        // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail. The
        // error was already taken by exec().
        exec("ROLLBACK");
        return error;
    }
    // newRowIds has one entry for each inserted book, in the same order. The m_dirty bits are left
    // as they are here.
    for (int i = 0; i < inserted.size(); ++i)
        inserted[i]->m_rowId = newRowIds.at(i);
    return std::nullopt;
}

std::optional<QString> SqliteStore::metaValue(const QString &key)
{
    if (!m_db)
        return std::nullopt;
    SqlStatement query(m_db, "SELECT value FROM meta WHERE key = ?");
    query.bindText(1, key);
    // A missing key, a NULL value and a failed read all come back as nothing, while a stored empty
    // text comes back as an empty string.
    if (query.step() != SQLITE_ROW || sqlite3_column_type(query.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return columnText(query.get(), 0);
}

StoreResult SqliteStore::setMetaValue(const QString &key, const QString &value)
{
    if (!m_db)
        return StoreError{QStringLiteral("The library store is not available."), QString()};
    // The key is the table's primary key, so a second write of the same key replaces its value and
    // adds no row. No transaction is begun here: outside an open one, the statement commits by
    // itself.
    SqlStatement upsert(m_db, "INSERT INTO meta (key, value) VALUES (?, ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.bindText(1, key);
    upsert.bindText(2, value);
    if (!upsert.ok() || upsert.step() != SQLITE_DONE)
        return errorFromDb(QStringLiteral("The library store couldn’t be updated."));
    return std::nullopt;
}
