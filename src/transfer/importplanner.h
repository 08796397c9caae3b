#pragma once

#include "transfer/csvimport.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class ObjectContext;

// One book the catalogue offers for a search.
struct CatalogueEntry
{
    qint64 bookID = 0;
    QString title;
    QString author;
    QString coverURL;
    QString releaseDate; // ISO 8601 text, empty when unknown
    QString storeURL;
};

// The catalogue's answer to one search.
struct CatalogueAnswer
{
    enum class Outcome { Results, RateLimited, Failed };
    Outcome outcome = Outcome::Results;
    QList<CatalogueEntry> results;
    QString error; // Failed: why, for the log

    static CatalogueAnswer rateLimited() { return {Outcome::RateLimited, {}, {}}; }
    static CatalogueAnswer failed(const QString &why) { return {Outcome::Failed, {}, why}; }
};

// Searches the catalogue for `term` and calls `answer` once, later, on the
// same thread. The planner ignores answers that arrive after it stopped.
using CatalogueLookup = std::function<void(const QString &term, std::function<void(CatalogueAnswer)> answer)>;

// What an import did.
struct ImportSummary
{
    int imported = 0;   // books added to the library
    int matched = 0;    // of those, found in the catalogue
    int duplicates = 0; // rows already in the library (or twice in the file)
    QList<int> unreadableLines;
    bool cancelled = false;
    QString error; // set when the library could not be saved; the import stopped
};

// Title and author comparisons that ignore case, punctuation and accents.
namespace ImportMatching {
QString normalized(const QString &text);
// The first of the row's authors, normalized.
QString firstAuthor(const QString &author);
// The row's title and author agree with the catalogue's.
bool agrees(const ImportCandidate &row, const CatalogueEntry &entry);
} // namespace ImportMatching

// Turns the rows of an export into books: each row is looked up in the
// catalogue (by ISBN first, then by title and author), taken from there when
// the best result agrees with it and otherwise kept with its own title,
// author and year. Rows already in the library are skipped. Every added book
// is saved at once, so a cancelled import keeps what it added.
class ImportPlanner : public QObject
{
    Q_OBJECT

public:
    // The catalogue is asked at most five times a second.
    static constexpr int DefaultLookupIntervalMs = 200;
    static constexpr int DefaultBackoffMs = 1000;
    static constexpr int MaxRateLimitedRetries = 5;

    ImportPlanner(ObjectContext *context, CatalogueLookup lookup, QObject *parent = nullptr);

    void setLookupIntervalMs(int ms) { m_intervalMs = ms; }
    // The first wait after a "too many requests" answer; it doubles with
    // every further one for the same search.
    void setBackoffMs(int ms) { m_backoffMs = ms; }

    void start(CsvImport import);
    void cancel();
    bool isRunning() const { return m_running; }
    // Rows decided so far, of all rows with a book.
    int progress() const { return int(m_next); }
    int total() const { return int(m_rows.size()); }
    const ImportSummary &summary() const { return m_summary; }

Q_SIGNALS:
    void progressChanged();
    void finished(const ImportSummary &summary);

private:
    void nextRow();
    void lookUp();
    void later(int ms, void (ImportPlanner::*step)());
    void onAnswer(quint64 generation, const CatalogueAnswer &answer);
    void tryNextTerm();
    void decide(const CatalogueEntry *match);
    void finish();
    bool isDuplicate(qint64 bookID, const QString &key) const;

    ObjectContext *m_context;
    CatalogueLookup m_lookup;
    int m_intervalMs = DefaultLookupIntervalMs;
    int m_backoffMs = DefaultBackoffMs;

    ImportCandidates m_rows;
    qsizetype m_next = 0;
    bool m_running = false;
    quint64 m_generation = 0; // answers of an earlier run or row are dropped
    // The terms still to try for the current row.
    QStringList m_terms;
    QString m_term;
    int m_retries = 0;
    QElapsedTimer m_sinceLastLookup;
    QSet<qint64> m_bookIDs;
    QSet<QString> m_keys; // normalized "title|author" of the library
    ImportSummary m_summary;
};
