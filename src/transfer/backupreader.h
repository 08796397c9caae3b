#pragma once

#include "store/conversation.h"
#include "store/syncrecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

class QIODevice;

// Reading a library backup (see libraryexport.h for its form) as a stream:
// one book at a time, so that memory follows the largest book, not the file.
namespace LibraryBackup {

inline constexpr const char *FormatName = "tomely-library";
inline constexpr int Version = 1;
// Larger files are refused before they are read.
inline constexpr qint64 MaxBytes = 512LL * 1024 * 1024;
// The longest answer a backup may bring, in bytes of UTF-8: the most an
// answer's stream is read to. A longer one could never have been stored.
inline constexpr qint64 MaxAnswerBytes = 64LL * 1024 * 1024;
// The most one entry may take in the file: every attribute at its longest
// is more than a book ever holds.
inline constexpr qint64 MaxEntryBytes = MaxAnswerBytes + qint64(1024) * 1024;

// One entry of the books: the book, or why it is not one.
using Entry = std::variant<SyncRow, QString>;

// The book in one entry's JSON text.
Entry entryOf(const QByteArray &json);

class Reader
{
public:
    // `device` must be able to go back to its start (a file, a buffer).
    explicit Reader(QIODevice *device);

    // Reads the whole text once: why it is not a backup (broken JSON,
    // another format, a later version), nothing when it is one.
    std::optional<QString> check();
    QDateTime exportedAt() const { return m_exportedAt; }
    // After check(): each entry in turn with its position (from 1); `take`
    // returns false to stop. False when the device failed.
    bool readBooks(const std::function<bool(int position, Entry entry)> &take);
    // After check(): each turn of the conversations in turn (none in a
    // backup without them); an entry that is no turn gives the reason.
    bool readTurns(const std::function<bool(std::variant<Turn, QString> entry)> &take);

private:
    // Each entry of the top-level array `name` as JSON text (or overflowed).
    bool readArray(const QByteArray &name,
                   const std::function<bool(const QByteArray &text, bool overflow)> &take);
    QIODevice *m_device;
    QDateTime m_exportedAt;
};

// A read backup: the books it holds and the positions (from 1) of the
// entries that are not well-formed books, with the reason.
struct Contents
{
    QDateTime exportedAt;
    QList<SyncRow> rows;
    QList<Turn> turns;
    QList<QPair<int, QString>> unreadableEntries;
};

// The whole backup at once (for small ones; a restore reads as it goes).
std::variant<Contents, QString> parse(const QByteArray &data);
std::variant<Contents, QString> read(const QString &path);

} // namespace LibraryBackup
