#pragma once

#include "store/storeerror.h"

#include <QString>

// The store's failures as a person reads them, with the details the debug
// log gets.
namespace StoreErrors {

// What a SQLite result code says about the file: damaged, unreadable, on a
// full disk, or something else. `systemErrno` is the error of the last
// system call SQLite made (0 when none).
StoreError::Kind kindOf(int code, int systemErrno);

// `what` followed by SQLite's reason, of kind kindOf(code, systemErrno).
StoreError fromSqlite(const QString &what, const QString &path, int code, int systemErrno,
                      const QString &reason);

// The library at `path` was written with schema `storeVersion`, newer than
// this build's.
StoreError newerVersion(const QString &path, int storeVersion);

} // namespace StoreErrors

// The look at a library file before anything opens it for writing: SQLite's
// own quick check on a read-only connection, the schema version, and the
// tables and columns of this build's schema. Nothing when the file does not
// exist, is empty (a new database to SQLite) or is a sound library this build
// can open; otherwise why it must not be opened. Never writes to the file,
// though the read-only look may leave empty log and index files beside it.
namespace StoreFileCheck {

StoreResult check(const QString &path);

} // namespace StoreFileCheck
