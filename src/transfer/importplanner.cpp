/*
 * Works through the imported rows one at a time as a chain of asynchronous steps: nextRow() skips
 * known books and lists search terms, tryNextTerm() and lookUp() send one search, onAnswer() looks
 * for an agreeing entry, and decide() adds the book and schedules the next row. The steps share
 * m_next, the row being worked on, and m_generation, which rises with each search and at the start
 * and end of a run so that late timers and answers do nothing. Duplicates are found through sets
 * of book ids and normalized title and author keys, filled from the library at the start and
 * extended with each added book.
 */
#include "transfer/importplanner.h"

#include "store/bookactions.h"
#include "store/objectcontext.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace ImportMatching {

// Compatibility decomposition splits an accented letter into letter and mark, so the mark can be
// dropped on its own. "Émile’s Book-Club" becomes "emiles book club": the accent and the
// apostrophe vanish, the hyphen becomes a space, and simplified() merges runs of spaces.
QString normalized(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            break; // the accents the decomposition split off
        default:
            // "Philosopher’s" and "Philosophers" are the same word.
            if (c == QLatin1Char('\'') || c == QChar(0x2019) || c == QChar(0x02BC))
                break;
            if (c.isLetterOrNumber())
                out += c;
            else
                out += QLatin1Char(' '); // punctuation, symbols and spaces separate words
        }
    }
    return out.toCaseFolded().simplified();
}

namespace {

// The title without a subtitle or series note: "Dune (Dune, #1)" and
// "Dune: A Novel" are both "dune".
QString mainTitle(const QString &title)
{
    qsizetype end = title.size();
    for (const QChar stop : {QLatin1Char(':'), QLatin1Char('(')}) {
        const qsizetype at = title.indexOf(stop);
        // A stop at position 0 is ignored; otherwise a title that begins with "(" would be cut
        // down to nothing.
        if (at > 0 && at < end)
            end = at;
    }
    return normalized(title.left(end));
}

} // namespace

// StoryGraph lists several authors separated by commas.
QString firstAuthor(const QString &author)
{
    return normalized(author.section(QLatin1Char(','), 0, 0));
}

bool agrees(const ImportCandidate &row, const CatalogueEntry &entry)
{
    const QString rowTitle = normalized(row.title);
    const QString rowMain = mainTitle(row.title);
    // Empty normalized titles are excluded, since two titles made up of nothing but punctuation
    // would otherwise count as equal.
    const bool titleAgrees = (!rowTitle.isEmpty() && rowTitle == normalized(entry.title)) ||
                             (!rowMain.isEmpty() && rowMain == mainTitle(entry.title));
    if (!titleAgrees)
        return false;
    const QString rowAuthor = firstAuthor(row.author);
    const QString entryAuthor = normalized(entry.author);
    if (rowAuthor.isEmpty() || entryAuthor.isEmpty())
        return false;
    // The catalogue may name co-authors too ("Jane Austen & Fiona Stafford").
    return rowAuthor == entryAuthor || (QLatin1Char(' ') + entryAuthor + QLatin1Char(' '))
                                           .contains(QLatin1Char(' ') + rowAuthor + QLatin1Char(' '));
}

} // namespace ImportMatching

namespace {

// normalized() turns "|" into a space, so the separator cannot occur in either half and two
// different pairs cannot run together into one key.
QString keyOf(const QString &title, const QString &author)
{
    return ImportMatching::normalized(title) + QLatin1Char('|') + ImportMatching::firstAuthor(author);
}

} // namespace

ImportPlanner::ImportPlanner(ObjectContext *context, CatalogueLookup lookup, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_lookup(std::move(lookup))
{
}

void ImportPlanner::start(CsvImport import)
{
    // This sends finished() for the earlier run, marked as cancelled, before its rows and summary
    // are replaced.
    if (m_running)
        cancel();
    m_rows = std::move(import.candidates);
    m_next = 0;
    m_summary = ImportSummary();
    m_summary.unreadableLines = std::move(import.unreadableLines);
    m_bookIDs.clear();
    m_keys.clear();
    for (const TMBook *book : m_context->books()) {
        if (book->bookID())
            m_bookIDs.insert(book->bookID());
        m_keys.insert(keyOf(book->title().value_or(QString()), book->author().value_or(QString())));
    }
    m_running = true;
    ++m_generation;
    // The first step waits for the event loop, so no row is handled before start() returns. It
    // comes after the new generation is set because later() remembers the current one.
    later(0, &ImportPlanner::nextRow);
}

void ImportPlanner::cancel()
{
    if (!m_running)
        return;
    m_summary.cancelled = true;
    finish();
}

// Runs the step only if the same run and generation are still current when the timer fires, so a
// pending wait needs no stopping of its own.
void ImportPlanner::later(int ms, void (ImportPlanner::*step)())
{
    const quint64 generation = m_generation;
    QTimer::singleShot(ms, this, [this, generation, step] {
        if (m_running && generation == m_generation)
            (this->*step)();
    });
}

bool ImportPlanner::isDuplicate(qint64 bookID, const QString &key) const
{
    // An id of 0 stands for no id and is left out of the comparison; the key then decides alone.
    return (bookID && m_bookIDs.contains(bookID)) || m_keys.contains(key);
}

void ImportPlanner::nextRow()
{
    // Rows whose key is already known are counted here in a loop, without spending a search on
    // them. A row carries no catalogue id at this point, hence the 0.
    while (m_next < m_rows.size()) {
        const ImportCandidate &row = m_rows[m_next];
        if (!isDuplicate(0, keyOf(row.title, row.author)))
            break;
        ++m_summary.duplicates;
        ++m_next;
        Q_EMIT progressChanged();
    }
    if (m_next >= m_rows.size()) {
        finish();
        return;
    }
    const ImportCandidate &row = m_rows[m_next];
    m_terms.clear();
    if (!row.isbn13.isEmpty())
        m_terms.append(row.isbn13);
    // Only the first author goes into the search: "Emma" by "Jane Austen, Fiona Stafford" is
    // searched as "Emma Jane Austen".
    m_terms.append((row.title + QLatin1Char(' ') + row.author.section(QLatin1Char(','), 0, 0)).simplified());
    tryNextTerm();
}

void ImportPlanner::tryNextTerm()
{
    // With all terms used up, the row is added from its own data.
    if (m_terms.isEmpty()) {
        decide(nullptr);
        return;
    }
    m_term = m_terms.takeFirst();
    m_retries = 0;
    lookUp();
}

void ImportPlanner::lookUp()
{
    // With an interval of 200 ms and 150 ms gone, the search waits 50 ms and then checks again.
    // The timer is not reset between runs, so a quick restart keeps the pace too.
    if (m_sinceLastLookup.isValid() && m_sinceLastLookup.elapsed() < m_intervalMs) {
        later(int(m_intervalMs - m_sinceLastLookup.elapsed()), &ImportPlanner::lookUp);
        return;
    }
    m_sinceLastLookup.start();
    const quint64 generation = ++m_generation;
    // The answer may come after the planner was deleted; the QPointer is null by then and the
    // answer is dropped.
    QPointer<ImportPlanner> self(this);
    m_lookup(m_term, [self, generation](const CatalogueAnswer &answer) {
        if (self)
            self->onAnswer(generation, answer);
    });
}

void ImportPlanner::onAnswer(quint64 generation, const CatalogueAnswer &answer)
{
    if (!m_running || generation != m_generation)
        return;
    switch (answer.outcome) {
    case CatalogueAnswer::Outcome::RateLimited:
        if (m_retries < MaxRateLimitedRetries) {
            // The wait doubles by shifting: with a backoff of 1000 ms the five retries wait 1, 2,
            // 4, 8 and 16 seconds, and a sixth refusal moves on to the next term.
            const int wait = m_backoffMs << m_retries;
            ++m_retries;
            later(wait, &ImportPlanner::lookUp);
            return;
        }
        tryNextTerm(); // still refused: the row keeps its own data unless another search helps
        return;
    case CatalogueAnswer::Outcome::Failed:
        tryNextTerm();
        return;
    case CatalogueAnswer::Outcome::Results:
        break;
    }
    const ImportCandidate &row = m_rows[m_next];
    for (const CatalogueEntry &entry : answer.results) {
        if (ImportMatching::agrees(row, entry)) {
            // The first agreeing entry in the answer's order wins. The pointer is valid only
            // during this call, as the entry belongs to the answer.
            decide(&entry);
            return;
        }
    }
    tryNextTerm();
}

void ImportPlanner::decide(const CatalogueEntry *match)
{
    const ImportCandidate &row = m_rows[m_next];
    ++m_next;
    const QString rowKey = keyOf(row.title, row.author);
    // The two keys can differ: a row "Dune (Dune, #1)" has the title part "dune dune 1", while its
    // match "Dune" has "dune". The second check is needed because the library may already hold the
    // book under the catalogue's title or id.
    const QString matchKey = match ? keyOf(match->title, match->author) : rowKey;
    if (isDuplicate(match ? match->bookID : 0, matchKey)) {
        ++m_summary.duplicates;
        Q_EMIT progressChanged();
        later(0, &ImportPlanner::nextRow);
        return;
    }

    BookFields fields;
    if (match) {
        // Added as a result tapped on the search screen is added.
        fields.bookID = match->bookID;
        fields.title = match->title;
        fields.author = match->author;
        fields.coverURL = match->coverURL;
        if (!match->releaseDate.isEmpty())
            fields.releaseDate = match->releaseDate;
        fields.storeURL = match->storeURL;
        fields = BookActions::fromCatalogue(fields);
    } else {
        fields.title = row.title;
        if (!row.author.isEmpty())
            fields.author = row.author;
        // Midday on the first of January reads as that year in every time zone.
        if (row.year)
            fields.releaseDate = QStringLiteral("%1-01-01T12:00:00Z").arg(row.year, 4, 10, QLatin1Char('0'));
    }
    BookActions::insertBook(m_context, fields);
    if (const StoreResult error = m_context->save()) {
        // Nothing more is added to a library that cannot be saved; the book
        // stays in memory like any other unsaved change.
        m_summary.error = error->description;
        finish();
        return;
    }
    ++m_summary.imported;
    if (match) {
        ++m_summary.matched;
        m_bookIDs.insert(match->bookID);
    }
    // Both spellings are remembered, so a later row written either way is skipped in nextRow()
    // without another search.
    m_keys.insert(rowKey);
    m_keys.insert(matchKey);
    Q_EMIT progressChanged();
    later(0, &ImportPlanner::nextRow);
}

void ImportPlanner::finish()
{
    // The state is closed before the signal goes out, so a slot that calls start() at once does
    // not cancel the run that has just ended.
    m_running = false;
    ++m_generation;
    Q_EMIT finished(m_summary);
}
