#pragma once

#include "store/conversation.h"
#include "store/syncrecord.h"
#include "store/tmbook.h"
#include "transfer/backupreader.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The library backup: one JSON file holding every book with every attribute
// and the time each attribute last changed, in the encoding sync uses for a
// book document (see README, "Library backup").
namespace LibraryBackup {

// The book as sync sees it: its values and change times.
SyncRow rowOf(const TMBook *book);

// With the books' turns under "turns", as their sync documents without
// bookkeeping (older builds read past them).
QJsonObject toJson(const QList<TMBook *> &books, const QDateTime &exportedAt, const QList<Turn> &turns = {});

// The turns of the books' conversations, book by book; none without a store.
QList<Turn> turnsOf(SqliteStore *store, const QList<TMBook *> &books);

// Writes the backup of `books` to `path` in one step: the file is either
// complete or left as it was (see TransferFiles::writeFile for what `path`
// may name). Returns the error text on failure.
std::optional<QString> write(const QByteArray &path, const QList<TMBook *> &books,
                             const QList<Turn> &turns = {});
inline std::optional<QString> write(const QString &path, const QList<TMBook *> &books,
                                    const QList<Turn> &turns = {})
{
    return write(QFile::encodeName(path), books, turns);
}
// Writes the backup into an open device (standard output, a pipe); false
// when the device failed.
bool writeTo(QIODevice &device, const QList<TMBook *> &books, const QList<Turn> &turns = {});

} // namespace LibraryBackup

// The library as a folder of Markdown files, one per book.
namespace MarkdownExport {

// The text of one book: title, author, year and store link, then each stored
// answer under the title of the tool that gave it (`titles`, by attribute;
// an attribute without a title there goes under its own name). The answer's
// own headings are moved below that title.
// The book's conversation threads (`turns`, thread by thread) follow its
// answers, each under the title of its tool.
QString markdownOf(const TMBook *book, const QHash<TMBook::Attribute, QString> &titles,
                   const QList<Turn> &turns = {});

// An answer's headings moved down so that its highest is at `level`.
QString headingsFrom(const QString &markdown, int level);

// The longest a name may be, in bytes: what file systems allow (255) with
// room for a number and the extension.
inline constexpr qsizetype MaxNameBytes = 240;

// A file name made from the title: no folder parts, no characters file
// systems refuse, not hidden, at most MaxNameBytes of UTF-8 (cut between
// characters), and not among `taken` (compared without case); the name is
// added to `taken`.
QString fileNameFor(const QString &title, QSet<QString> &taken);

// What an export into a folder did: the files written and, for each that
// could not be, why.
struct Written
{
    int files = 0;
    QStringList failures;
};

// Writes one file per book into `folder` (created when missing). A file that
// cannot be written is reported and skipped. The error text when the folder
// cannot be made; files already in the folder are never overwritten.
std::variant<Written, QString> write(const QString &folder, const QList<TMBook *> &books,
                                     const QHash<TMBook::Attribute, QString> &titles,
                                     SqliteStore *store = nullptr);

// The same one book at a time, for an export that shows its progress
// between books.
class FolderWriter
{
public:
    // With a store, each book's conversations go into its file too.
    explicit FolderWriter(QHash<TMBook::Attribute, QString> titles = {}, SqliteStore *store = nullptr)
        : m_titles(std::move(titles))
        , m_store(store)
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
    SqliteStore *m_store = nullptr;
    QDir m_dir;
    QSet<QString> m_taken;
    int m_written = 0;
};

} // namespace MarkdownExport
