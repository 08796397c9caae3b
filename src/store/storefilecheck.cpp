#include "store/storefilecheck.h"

#include "store/sqlitestore.h"
#include "store/sqlstatement.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

QString detailsOf(const QString &path, int code, const QString &reason)
{
    return QStringLiteral("{NSFilePath = \"%1\"; NSSQLiteErrorDomain = %2; reason = \"%3\"}")
        .arg(path)
        .arg(code)
        .arg(reason);
}

// Not the file's fault: it may open later.
bool isPassing(StoreError::Kind kind)
{
    return kind == StoreError::Kind::Unreadable;
}

} // namespace

StoreError::Kind StoreErrors::kindOf(int code, int systemErrno)
{
    // A full disk shows as SQLITE_FULL where SQLite writes pages, but as an
    // I/O error where it grows its shared-memory index (SQLITE_IOERR_SHMSIZE,
    // even on a read-only look) or where a system call ran out of space.
    const bool outOfSpace = code == SQLITE_IOERR_SHMSIZE || systemErrno == ENOSPC || systemErrno == EDQUOT;
    if (outOfSpace && ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN))
        return StoreError::Kind::DiskFull;
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreError::Kind::Damaged;
    case SQLITE_FULL:
        return StoreError::Kind::DiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreError::Kind::Busy;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
        return StoreError::Kind::Unreadable;
    default:
        return StoreError::Kind::Other;
    }
}

StoreError StoreErrors::fromSqlite(const QString &what, const QString &path, int code, int systemErrno,
                                   const QString &reason)
{
    return {QStringLiteral("%1 (%2)").arg(what, reason), detailsOf(path, code, reason),
            kindOf(code, systemErrno)};
}

StoreError StoreErrors::newerVersion(const QString &path, int storeVersion)
{
    return {QStringLiteral("The library was written by a newer version of Tomely."),
            QStringLiteral("{NSFilePath = \"%1\"; storeVersion = %2; appVersion = %3}")
                .arg(path)
                .arg(storeVersion)
                .arg(SqliteStore::SchemaVersion),
            StoreError::Kind::NewerVersion};
}

StoreResult StoreFileCheck::check(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile()) {
        return StoreError{QStringLiteral("The file “%1” couldn’t be opened.").arg(info.fileName()),
                          QStringLiteral("{NSFilePath = \"%1\"; reason = \"not a regular file\"}").arg(path),
                          StoreError::Kind::Unreadable};
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return StoreError{
                QStringLiteral("The file “%1” couldn’t be opened.").arg(info.fileName()),
                QStringLiteral("{NSFilePath = \"%1\"; reason = \"%2\"}").arg(path, file.errorString()),
                StoreError::Kind::Unreadable};
        }
        if (file.size() == 0)
            return std::nullopt; // an empty file is a new database to SQLite
    }

    // SQLite itself decides whether the file is sound: a read-only connection
    // sees the committed pages wherever they are (a crash during a checkpoint
    // or a full disk leaves some only in the write-ahead log) and never writes
    // to the file.
    sqlite3 *db = nullptr;
    QString reason;
    int code = SQLITE_OK;
    int systemErrno = 0;
    int version = 0;
    auto failed = [&db, &reason, &code, &systemErrno] {
        code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
        systemErrno = db ? sqlite3_system_errno(db) : 0;
        reason = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    };
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        failed();
    } else {
        sqlite3_busy_timeout(db, 2000);
        SqlStatement check(db, "PRAGMA quick_check(1)");
        int rc = check.ok() ? check.step() : SQLITE_ERROR;
        if (rc != SQLITE_ROW) {
            failed();
        } else if (const QString verdict = columnText(check.get(), 0); verdict != QLatin1String("ok")) {
            code = SQLITE_CORRUPT;
            reason = QStringLiteral("database disk image is malformed: ") + verdict;
        } else {
            SqlStatement userVersion(db, "PRAGMA user_version");
            if (userVersion.ok() && userVersion.step() == SQLITE_ROW)
                version = sqlite3_column_int(userVersion.get(), 0);
            else
                failed();
            // A version of no release, or version 0 (a new file) with tables
            // in it, is not a library of ours.
            if (reason.isEmpty() && version <= 0) {
                SqlStatement tables(db, "SELECT count(*) FROM sqlite_master");
                if (version < 0 || !tables.ok() || tables.step() != SQLITE_ROW ||
                    sqlite3_column_int(tables.get(), 0) != 0) {
                    code = SQLITE_CORRUPT;
                    reason = QStringLiteral("not a library: schema version %1").arg(version);
                }
            }
            // A store of a version this build reads (or upgrades) must have
            // the tables and columns of that version, before anything (the
            // log mode, an upgrade, a save) writes to it.
            if (reason.isEmpty() && version >= 1 && version <= SqliteStore::SchemaVersion) {
                const QByteArray books =
                    QByteArray("SELECT rowid_, ") + BookColumnList + SyncColumnList + " FROM TMBook LIMIT 0";
                // The tables of each version, from the first on.
                const std::pair<int, const char *> probes[] = {
                    {1, books.constData()},
                    {1, "SELECT key, value FROM meta LIMIT 0"},
                    {2, "SELECT seq, id FROM TMBook_change LIMIT 0"},
                    {2, "SELECT id FROM TMBook_removed LIMIT 0"},
                    {3, "SELECT rowid_, id, book, thread, role, text, time, follows, answer,"
                        " sync_revision, sync_deleted, sync_pending FROM TMTurn LIMIT 0"},
                };
                for (const auto &[since, sql] : probes) {
                    if (version < since)
                        continue;
                    SqlStatement probe(db, sql);
                    if (!probe.ok()) {
                        code = SQLITE_CORRUPT;
                        reason =
                            QStringLiteral("unexpected schema: ") + QString::fromUtf8(sqlite3_errmsg(db));
                        break;
                    }
                }
            }
        }
    }
    sqlite3_close_v2(db);

    if (reason.isEmpty())
        return version > SqliteStore::SchemaVersion ? StoreResult(StoreErrors::newerVersion(path, version))
                                                    : std::nullopt;
    const StoreError::Kind kind = StoreErrors::kindOf(code, systemErrno);
    const int primary = code & 0xff;
    if (kind == StoreError::Kind::DiskFull) {
        return StoreError{
            QStringLiteral("The file “%1” couldn’t be opened because the disk is full.").arg(info.fileName()),
            detailsOf(path, code, reason), kind};
    }
    if (isPassing(kind) || kind == StoreError::Kind::Busy || primary == SQLITE_NOMEM) {
        return StoreError{QStringLiteral("The file “%1” couldn’t be opened.").arg(info.fileName()),
                          detailsOf(path, code, reason), StoreError::Kind::Unreadable};
    }
    return StoreError{
        QStringLiteral("The file “%1” couldn’t be opened because it isn’t in the correct format.")
            .arg(info.fileName()),
        detailsOf(path, code, reason), StoreError::Kind::Damaged};
}
