#pragma once

#include "store/syncrecord.h"
#include "store/tmbook.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

// The library backup: one JSON file holding every book with every attribute
// and the time each attribute last changed, in the encoding sync uses for a
// book document (see README, "Library backup").
namespace LibraryBackup {

inline constexpr const char *FormatName = "tomely-library";
inline constexpr int Version = 1;
// Larger files are refused before they are read.
inline constexpr qint64 MaxBytes = 512LL * 1024 * 1024;

// The book as sync sees it: its values and change times.
SyncRow rowOf(const TMBook *book);

QJsonObject toJson(const QList<TMBook *> &books, const QDateTime &exportedAt);

// Writes the backup of `books` to `path` in one step: the file is either
// complete or left as it was. Returns the error text on failure.
std::optional<QString> write(const QString &path, const QList<TMBook *> &books);

// A read backup: the books it holds and the positions (from 1) of the
// entries that are not well-formed books, with the reason.
struct Contents
{
    QDateTime exportedAt;
    QList<SyncRow> rows;
    QList<QPair<int, QString>> unreadableEntries;
};

// Refuses data that is not such a backup (broken JSON, another format, a
// later version) with a message for the user.
std::variant<Contents, QString> parse(const QByteArray &data);
std::variant<Contents, QString> read(const QString &path);

} // namespace LibraryBackup

// The library as a folder of Markdown files, one per book.
namespace MarkdownExport {

// The text of one book: title, author, year and store link, then each stored
// answer under the title of the tool that gave it (`titles`, by attribute;
// an attribute without a title there goes under its own name).
QString markdownOf(const TMBook *book, const QHash<TMBook::Attribute, QString> &titles);

// A file name made from the title: no folder parts, no characters file
// systems refuse, not hidden, and not among `taken` (compared without case);
// the name is added to `taken`.
QString fileNameFor(const QString &title, QSet<QString> &taken);

// Writes one file per book into `folder` (created when missing). Returns the
// number of files written, or the error text; files already in the folder
// are never overwritten.
std::variant<int, QString> write(const QString &folder, const QList<TMBook *> &books,
                                 const QHash<TMBook::Attribute, QString> &titles);

// The same one book at a time, for an export that shows its progress
// between books.
class FolderWriter
{
public:
    explicit FolderWriter(QHash<TMBook::Attribute, QString> titles = {})
        : m_titles(std::move(titles))
    {
    }

    // Creates `folder` when missing and learns the names already taken
    // there; the error text when it cannot.
    std::optional<QString> open(const QString &folder);
    // Writes the book's file under a name not yet taken.
    std::optional<QString> write(const TMBook *book);
    int written() const { return m_written; }

private:
    QHash<TMBook::Attribute, QString> m_titles;
    QDir m_dir;
    QSet<QString> m_taken;
    int m_written = 0;
};

} // namespace MarkdownExport
