#pragma once

#include "copy/copytext.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

struct sqlite3;

// What the index holds about one book's copy.
struct CopyInfo
{
    QString format;
    QString file;         // the copy in the copies area, or the reader's own file when referenced
    QString originalName; // the file name it was attached from
    bool grounding = false;
    int readUpTo = 0; // 1-based chapter; 0 for none chosen
    QStringList chapterTitles;
    int passageCount = 0;
};

// A passage found for a query, with its place.
struct FoundPassage
{
    qint64 id = 0;
    int chapter = 0; // from 0
    int position = 0;
    QString chapterTitle;
    QString text;
};

// A quotation's best match: none, exact (distance 0) or near.
struct QuoteMatch
{
    bool found = false;
    int distance = 0;
    FoundPassage passage;
};

// The passages of every attached copy, in one SQLite file of its own beside
// the library (never synced): the passages with their chapter and position,
// a word index ranked with BM25 for grounding, and a trigram index over the
// normalised text for quotation checks. Each thread opens its own.
class CopyIndex
{
public:
    explicit CopyIndex(QString path);
    ~CopyIndex();
    CopyIndex(const CopyIndex &) = delete;
    CopyIndex &operator=(const CopyIndex &) = delete;

    // Opens (and creates) the file; false with `error` set when it can't.
    bool open();
    QString error() const { return m_error; }
    const QString &path() const { return m_path; }

    // Replaces the book's passages in one transaction: nothing changes when
    // it fails or `cancelled` is set on the way. `progress` gets the share
    // done (0 to 1).
    bool store(const QString &book, const CopyInfo &info, const CopyText &text,
               const std::atomic<bool> *cancelled = nullptr,
               const std::function<void(double)> &progress = {});
    bool remove(const QString &book);

    std::optional<CopyInfo> info(const QString &book) const;
    bool setGrounding(const QString &book, bool on);
    bool setReadUpTo(const QString &book, int chapter);

    // The best passage for a quotation (normalised first); none found when
    // no passage matches within a small edit distance.
    QuoteMatch findQuote(const QString &book, const QString &quote) const;

    // Passages ranked by BM25 for a full-text query of words (OR-ed), up to
    // chapter `beforeChapter` (from 0; -1 for all), best first.
    QList<FoundPassage> search(const QString &book, const QStringList &words, int beforeChapter,
                               int limit) const;
    // Passages of one chapter in reading order, from its start.
    QList<FoundPassage> chapterPassages(const QString &book, int chapter, int limit) const;
    // Passages around a position (for the passage sheet), in reading order.
    QList<FoundPassage> around(const QString &book, int position, int before, int after) const;
    // The names that recur over the chapters, most widespread first.
    QStringList names(const QString &book) const;

    // Names: capitalised words in the middle of sentences that recur over
    // the chapters and seldom appear in lower case.
    static QStringList namesOf(const CopyText &text, int limit = 12);

private:
    bool exec(const char *sql);
    bool removeRows(const QString &book);
    QString m_path;
    QString m_error;
    sqlite3 *m_db = nullptr;
};
