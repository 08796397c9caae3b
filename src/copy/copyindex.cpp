/*
 * Keeps the passages of books in SQLite tables, with two FTS5 indexes beside them that are kept in
 * step by hand. A store opens the file and replaces one book's rows in a single transaction: old
 * rows and index entries go first, then the copy, its chapters and its passages come in. Lookups
 * use the connection that open left behind and don't open it themselves. A quotation is checked by
 * taking a few candidates from the trigram index and comparing the text here, while a word search
 * relies on the ranking of the word index.
 */
#include "copy/copyindex.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>

namespace {

// One prepared statement, finalised when it goes.
class Statement
{
public:
    // SQL that doesn't prepare, or a null database, leaves m_statement null; ok tells so and step
    // then returns false.
    Statement(sqlite3 *db, const char *sql)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    // Not copied, since two owners would finalise the same statement twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_statement != nullptr; }
    Statement &bind(int i, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because bytes is gone when this
        // call returns. Parameters count from 1, the columns read below from 0.
        sqlite3_bind_text(m_statement, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, qint64 value)
    {
        sqlite3_bind_int64(m_statement, i, value);
        return *this;
    }
    bool step()
    {
        if (!m_statement)
            return false;
        const int rc = sqlite3_step(m_statement);
        m_done = rc != SQLITE_ROW;
        // An error and the ordinary end both make step return false; run needs this flag to tell
        // them apart.
        m_failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
        return rc == SQLITE_ROW;
    }
    // Runs a statement that returns no rows; true when it succeeded.
    bool run()
    {
        step();
        const bool good = m_statement && !m_failed;
        // Makes the statement ready for the next set of values: the insert loops in store prepare
        // once and run it for row after row. The result is worked out before this.
        reset();
        return good;
    }
    void reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    QString text(int column) const
    {
        // The byte count is passed along, so the text isn't cut at a zero character; a NULL column
        // gives an empty string.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                                 sqlite3_column_bytes(m_statement, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_done = false;
    bool m_failed = false;
};

// Run at each opening, which IF NOT EXISTS allows. The two FTS5 tables name passages as their
// content: they store only the index and find the text by passages.id, so nothing updates them
// when passages changes. Whoever inserts or deletes a passage must do the same in both. WAL lets
// other connections read while one writes.
const char *const Schema = R"(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS copies(
    book TEXT PRIMARY KEY, format TEXT NOT NULL, file TEXT NOT NULL, name TEXT NOT NULL,
    grounding INTEGER NOT NULL DEFAULT 0, read_up_to INTEGER NOT NULL DEFAULT 0, names TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS chapters(
    book TEXT NOT NULL, number INTEGER NOT NULL, title TEXT NOT NULL, PRIMARY KEY(book, number));
CREATE TABLE IF NOT EXISTS passages(
    id INTEGER PRIMARY KEY, book TEXT NOT NULL, chapter INTEGER NOT NULL, position INTEGER NOT NULL,
    text TEXT NOT NULL, norm TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS passages_place ON passages(book, position);
CREATE VIRTUAL TABLE IF NOT EXISTS passage_words USING fts5(
    text, content='passages', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS passage_grams USING fts5(
    norm, content='passages', content_rowid='id', tokenize='trigram');
)";

// The title (column 4) goes before the text (column 3) because FoundPassage declares them in that
// order. A query that uses this must keep the first five columns as listed; findQuote adds the
// normalised text as column 5.
FoundPassage passageFrom(const Statement &row)
{
    // Columns: id, chapter, position, text, chapter title.
    return FoundPassage{row.integer(0), int(row.integer(1)), int(row.integer(2)), row.text(4), row.text(3)};
}

// Edit distance of `pattern` to its best match anywhere in `text` (free
// ends in the text), giving up once it must exceed `limit`.
int bestDistance(QStringView pattern, QStringView text, int limit)
{
    const qsizetype m = pattern.size();
    // After a text character is handled, column[i] holds the lowest cost of matching the first i
    // pattern characters to a stretch that ends there. Before any text, that is i characters left
    // out. One column is enough, since a step looks back only to the previous one.
    QList<int> column(m + 1);
    for (qsizetype i = 0; i <= m; ++i)
        column[i] = int(i);
    int best = column[m];
    for (qsizetype j = 0; j < text.size(); ++j) {
        int diagonal = column[0]; // free start
        // Matching nothing costs 0 at each place in the text, so a match may begin anywhere;
        // taking the minimum of column[m] below lets it end anywhere. Pattern "cat" in "a cut"
        // gives 1, for the one changed letter, and the "a " before it costs nothing.
        column[0] = 0;
        for (qsizetype i = 1; i <= m; ++i) {
            const int up = column[i];
            const int cost = pattern[i - 1] == text[j] ? 0 : 1;
            column[i] = std::min({diagonal + cost, up + 1, column[i - 1] + 1});
            // The old value, saved before it was overwritten, is the diagonal neighbour of the
            // next i.
            diagonal = up;
        }
        best = std::min(best, column[m]);
    }
    // Distances over the limit all come back as limit + 1, so a caller can compare with that one
    // value.
    return best <= limit ? best : limit + 1;
}

// In quotes, FTS5 takes the words as a literal phrase, so AND, * or a hyphen in the text isn't
// read as query syntax. A quote inside is doubled: say "hi" becomes "say ""hi""".
QString ftsPhrase(const QString &words)
{
    QString escaped = words;
    escaped.replace(u'"', QLatin1String("\"\""));
    return u'"' + escaped + u'"';
}

} // namespace

CopyIndex::CopyIndex(QString path)
    : m_path(std::move(path))
{
}

CopyIndex::~CopyIndex()
{
    // Closing a null connection does nothing, so an index that was never opened can go too.
    sqlite3_close(m_db);
}

bool CopyIndex::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // SQLite allocates the message, so it is copied here and then given back with sqlite3_free.
    // Without one, the connection's last error stands in.
    m_error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
    sqlite3_free(message);
    return false;
}

bool CopyIndex::open()
{
    // Opening again is harmless, which lets store and remove call this without knowing the state.
    if (m_db)
        return true;
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // A failed opening can still leave a handle: the message is read from it before it is
        // closed.
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Waits up to 5 seconds for a lock held by another connection. Set before the schema, since
    // those statements can meet a lock as well.
    sqlite3_busy_timeout(m_db, 5000);
    if (!exec(Schema)) {
        // Dropped again, so that a non-null m_db means that the tables are there.
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

bool CopyIndex::store(const QString &book, const CopyInfo &info, const CopyText &text,
                      const std::atomic<bool> *cancelled, const std::function<void(double)> &progress)
{
    if (!open())
        return false;
    // Cut before the transaction begins, so the write lock isn't held during this work.
    const QList<CopyPassage> passages = CopyTextTools::passages(text);
    // IMMEDIATE takes the write lock now; a plain BEGIN would ask for it only at the first write,
    // in the middle of the work.
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const auto fail = [this] {
        // The reason is taken before the rollback, which would replace SQLite's own message. One
        // already set, as for a cancellation, is kept.
        if (m_error.isEmpty())
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        exec("ROLLBACK");
        return false;
    };
    // Without this, a reason left by an earlier call would be reported for a failure in this one.
    m_error.clear();
    // The settings of an earlier copy stay.
    const std::optional<CopyInfo> earlier = this->info(book);
    // Must come after the earlier settings were read, as it deletes the row that holds them.
    if (!removeRows(book))
        return fail();
    Statement copy(m_db, "INSERT INTO copies(book, format, file, name, grounding, read_up_to, names) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?)");
    copy.bind(1, book).bind(2, info.format).bind(3, info.file).bind(4, info.originalName);
    // The values in info count only for a book that is new to the index.
    copy.bind(5, qint64(earlier ? earlier->grounding : info.grounding));
    copy.bind(6, qint64(earlier ? earlier->readUpTo : info.readUpTo));
    // A space can separate the names because the words namesOf collects consist of letters and
    // apostrophes; names splits them at the spaces again.
    copy.bind(7, namesOf(text).join(u' '));
    if (!copy.run())
        return fail();
    Statement chapter(m_db, "INSERT INTO chapters(book, number, title) VALUES(?, ?, ?)");
    // Chapters are numbered from 0 by their place in the text. The passage queries join this
    // table, so a passage whose chapter had no row here would not be found by them.
    for (int i = 0; i < text.chapters.size(); ++i)
        if (!chapter.bind(1, book).bind(2, qint64(i)).bind(3, text.chapters.at(i).title).run())
            return fail();
    Statement passage(m_db,
                      "INSERT INTO passages(book, chapter, position, text, norm) VALUES(?, ?, ?, ?, ?)");
    Statement words(m_db, "INSERT INTO passage_words(rowid, text) VALUES(?, ?)");
    Statement grams(m_db, "INSERT INTO passage_grams(rowid, norm) VALUES(?, ?)");
    for (qsizetype i = 0; i < passages.size(); ++i) {
        // Checked for each passage, so a cancellation takes effect soon. The rollback brings back
        // the book's earlier rows, which were deleted in this same transaction.
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            m_error = QStringLiteral("cancelled");
            return fail();
        }
        const CopyPassage &p = passages.at(i);
        // The same normalising is applied to a quotation in findQuote; were the two to differ, an
        // exact quotation would no longer be contained in its passage.
        const QString norm = CopyTextTools::normalised(p.text);
        passage.bind(1, book).bind(2, qint64(p.chapter)).bind(3, qint64(p.position)).bind(4, p.text);
        if (!passage.bind(5, norm).run())
            return fail();
        // Read at once, since the inserts into the index tables can change it. The id becomes the
        // rowid in both indexes, by which the queries join back to passages.
        const qint64 id = sqlite3_last_insert_rowid(m_db);
        if (!words.bind(1, id).bind(2, p.text).run() || !grams.bind(1, id).bind(2, norm).run())
            return fail();
        // Reported once in 256 passages: for 1000 of them the shares are 0, 0.256, 0.512 and
        // 0.768, and 1.0 follows only after the commit.
        if (progress && i % 256 == 0)
            progress(double(i) / double(passages.size()));
    }
    if (!exec("COMMIT"))
        return fail();
    if (progress)
        progress(1.0);
    return true;
}

bool CopyIndex::remove(const QString &book)
{
    if (!open() || !exec("BEGIN IMMEDIATE"))
        return false;
    if (!removeRows(book)) {
        exec("ROLLBACK");
        return false;
    }
    return exec("COMMIT");
}

// Expects a transaction begun by the caller, who rolls back when this returns false; the chain
// stops at the first statement that fails.
bool CopyIndex::removeRows(const QString &book)
{
    // FTS5 removes an entry of such an index by the 'delete' command, which must be given the text
    // exactly as it was indexed. That text is read from passages, so both of these run before the
    // passages are deleted.
    Statement unwords(m_db, "INSERT INTO passage_words(passage_words, rowid, text) "
                            "SELECT 'delete', id, text FROM passages WHERE book = ?");
    Statement ungrams(m_db, "INSERT INTO passage_grams(passage_grams, rowid, norm) "
                            "SELECT 'delete', id, norm FROM passages WHERE book = ?");
    Statement passages(m_db, "DELETE FROM passages WHERE book = ?");
    Statement chapters(m_db, "DELETE FROM chapters WHERE book = ?");
    Statement copies(m_db, "DELETE FROM copies WHERE book = ?");
    return unwords.bind(1, book).run() && ungrams.bind(1, book).run() && passages.bind(1, book).run() &&
           chapters.bind(1, book).run() && copies.bind(1, book).run();
}

// None both for a book without a copy and for an index that hasn't been opened; store relies on
// the first to recognise a new book.
std::optional<CopyInfo> CopyIndex::info(const QString &book) const
{
    if (!m_db)
        return std::nullopt;
    Statement copy(m_db, "SELECT format, file, name, grounding, read_up_to FROM copies WHERE book = ?");
    copy.bind(1, book);
    if (!copy.step())
        return std::nullopt;
    CopyInfo info{
        copy.text(0), copy.text(1), copy.text(2), copy.integer(3) != 0, int(copy.integer(4)), {}, 0};
    // Ordered by number, so that a title's place in the list is its chapter number.
    Statement chapters(m_db, "SELECT title FROM chapters WHERE book = ? ORDER BY number");
    chapters.bind(1, book);
    while (chapters.step())
        info.chapterTitles.append(chapters.text(0));
    Statement count(m_db, "SELECT count(*) FROM passages WHERE book = ?");
    count.bind(1, book);
    if (count.step())
        info.passageCount = int(count.integer(0));
    return info;
}

bool CopyIndex::setGrounding(const QString &book, bool on)
{
    Statement update(m_db, "UPDATE copies SET grounding = ? WHERE book = ?");
    // An update that matches no row still succeeds; the count of changed rows tells whether the
    // book has a copy.
    return update.bind(1, qint64(on)).bind(2, book).run() && sqlite3_changes(m_db) == 1;
}

bool CopyIndex::setReadUpTo(const QString &book, int chapter)
{
    Statement update(m_db, "UPDATE copies SET read_up_to = ? WHERE book = ?");
    // A negative chapter is stored as 0, which stands for none chosen.
    return update.bind(1, qint64(std::max(0, chapter))).bind(2, book).run() && sqlite3_changes(m_db) == 1;
}

QuoteMatch CopyIndex::findQuote(const QString &book, const QString &quote) const
{
    const QString wanted = CopyTextTools::normalised(quote);
    // The trigram index works on runs of three characters, so a shorter quotation can't be looked
    // up in it.
    if (!m_db || wanted.size() < 3)
        return {};
    // Candidates: passages holding any of a few pieces spread over the
    // quotation (a near quotation keeps most of them).
    const qsizetype pieceLength = std::min<qsizetype>(12, wanted.size());
    // A quotation of 60 characters gives four pieces of 12, starting at 0, 16, 32 and 48, so the
    // last one ends where the quotation ends. One of 20 gives a single piece from its start, which
    // is why the division below is left out for a count of 1.
    const int pieceCount = int(std::clamp<qsizetype>(wanted.size() / pieceLength, 1, 4));
    QStringList pieces;
    QList<qsizetype> offsets;
    for (int i = 0; i < pieceCount; ++i) {
        const qsizetype at = pieceCount == 1 ? 0 : (wanted.size() - pieceLength) * i / (pieceCount - 1);
        pieces.append(wanted.mid(at, pieceLength));
        offsets.append(at);
    }
    QStringList terms;
    for (const QString &piece : std::as_const(pieces))
        terms.append(ftsPhrase(piece));
    // An exact quotation first: the passages holding every piece, checked
    // whole. (The index drives each query: CROSS JOIN keeps SQLite from
    // walking the passages and asking the index once per row.)
    {
        Statement exact(m_db, "SELECT p.id, p.chapter, p.position, p.text, c.title, p.norm "
                              "FROM passage_grams CROSS JOIN passages p ON p.id = passage_grams.rowid "
                              "JOIN chapters c ON c.book = p.book AND c.number = p.chapter "
                              "WHERE passage_grams MATCH ? AND p.book = ? LIMIT 16");
        // The first and the last piece: every further one only costs time.
        const QString both =
            terms.size() > 1 ? terms.first() + QLatin1String(" AND ") + terms.last() : terms.first();
        exact.bind(1, both).bind(2, book);
        // Both pieces may stand in a passage without the words between them, so the whole
        // quotation is looked for in the normalised text.
        while (exact.step())
            if (exact.text(5).contains(wanted))
                return QuoteMatch{true, 0, passageFrom(exact)};
    }
    Statement candidates(m_db, "SELECT p.id, p.chapter, p.position, p.text, c.title, p.norm "
                               "FROM passage_grams CROSS JOIN passages p ON p.id = passage_grams.rowid "
                               "JOIN chapters c ON c.book = p.book AND c.number = p.chapter "
                               "WHERE passage_grams MATCH ? AND p.book = ? "
                               "ORDER BY bm25(passage_grams) LIMIT 6");
    // One piece is enough here, so a slip in the others doesn't hide the passage. FTS5 gives
    // better matches a lower bm25 value, so the ascending order puts the best first, and at most
    // six are measured.
    candidates.bind(1, terms.join(QLatin1String(" OR "))).bind(2, book);
    // Small slips: about one character in eight (a word left out of a line).
    const int limit = std::max(2, int(wanted.size() / 8));
    QuoteMatch best;
    // One over the limit stands for no match yet; it is tested again after the loop.
    best.distance = limit + 1;
    while (candidates.step()) {
        const QString norm = candidates.text(5);
        if (norm.contains(wanted))
            return QuoteMatch{true, 0, passageFrom(candidates)};
        // The window where the quotation would stand, from the first piece
        // found in the passage.
        for (int i = 0; i < pieces.size(); ++i) {
            const qsizetype at = norm.indexOf(pieces.at(i));
            if (at < 0)
                continue;
            // The piece's place less its offset is where the quotation should begin, and the slack
            // on both sides allows for characters added or left out. For 60 characters the limit
            // is 7: a piece with offset 32 found at 100 gives a window from 61, 74 long, cut at
            // the passage's end.
            const qsizetype start = std::max<qsizetype>(0, at - offsets.at(i) - limit);
            const qsizetype length = wanted.size() + 2 * qsizetype(limit);
            const int distance = bestDistance(
                wanted, QStringView(norm).sliced(start).first(std::min(length, norm.size() - start)), limit);
            // On a tie the earlier candidate stays, which is the one ranked higher.
            if (distance < best.distance)
                best = QuoteMatch{true, distance, passageFrom(candidates)};
            // Only the first piece found sets a window; the comparison is the costly part and is
            // done once for a passage.
            break;
        }
    }
    if (best.distance > limit)
        return {};
    return best;
}

QList<FoundPassage> CopyIndex::search(const QString &book, const QStringList &words, int beforeChapter,
                                      int limit) const
{
    QList<FoundPassage> out;
    QStringList terms;
    for (const QString &word : words)
        if (!word.trimmed().isEmpty())
            terms.append(ftsPhrase(word.trimmed()));
    // Blank words were dropped above; with none left, an empty query would be a syntax error for
    // FTS5.
    if (!m_db || terms.isEmpty())
        return out;
    Statement found(m_db, "SELECT p.id, p.chapter, p.position, p.text, c.title "
                          "FROM passage_words CROSS JOIN passages p ON p.id = passage_words.rowid "
                          "JOIN chapters c ON c.book = p.book AND c.number = p.chapter "
                          "WHERE passage_words MATCH ? AND p.book = ? AND (? < 0 OR p.chapter < ?) "
                          "ORDER BY bm25(passage_words) LIMIT ?");
    // The chapter number is bound twice: a negative one switches the filter off, otherwise it is a
    // bound that isn't included. With 5, passages of chapters 0 to 4 are found.
    found.bind(1, terms.join(QLatin1String(" OR "))).bind(2, book).bind(3, qint64(beforeChapter));
    found.bind(4, qint64(beforeChapter)).bind(5, qint64(limit));
    while (found.step())
        out.append(passageFrom(found));
    return out;
}

QList<FoundPassage> CopyIndex::chapterPassages(const QString &book, int chapter, int limit) const
{
    QList<FoundPassage> out;
    // Before the index is opened the statement is null, and the list stays empty.
    Statement found(m_db, "SELECT p.id, p.chapter, p.position, p.text, c.title FROM passages p "
                          "JOIN chapters c ON c.book = p.book AND c.number = p.chapter "
                          "WHERE p.book = ? AND p.chapter = ? ORDER BY p.position LIMIT ?");
    found.bind(1, book).bind(2, qint64(chapter)).bind(3, qint64(limit));
    while (found.step())
        out.append(passageFrom(found));
    return out;
}

QList<FoundPassage> CopyIndex::around(const QString &book, int position, int before, int after) const
{
    QList<FoundPassage> out;
    Statement found(m_db, "SELECT p.id, p.chapter, p.position, p.text, c.title FROM passages p "
                          "JOIN chapters c ON c.book = p.book AND c.number = p.chapter "
                          "WHERE p.book = ? AND p.position BETWEEN ? AND ? ORDER BY p.position");
    // Both ends are included: position 10 with 2 before and 3 after asks for 8 to 13. The range
    // isn't held to one chapter.
    found.bind(1, book).bind(2, qint64(position - before)).bind(3, qint64(position + after));
    while (found.step())
        out.append(passageFrom(found));
    return out;
}

QStringList CopyIndex::names(const QString &book) const
{
    Statement copy(m_db, "SELECT names FROM copies WHERE book = ?");
    copy.bind(1, book);
    return copy.step() ? copy.text(0).split(u' ', Qt::SkipEmptyParts) : QStringList();
}

// Counts words with a capital inside sentences, and words in lower case, over the whole text; then
// keeps those that are nearly always capitalised and sorts them. The limit applies after sorting.
QStringList CopyIndex::namesOf(const CopyText &text, int limit)
{
    struct Seen
    {
        int capitalised = 0;
        QSet<int> chapters;
    };
    QHash<QString, Seen> capitalised;
    QHash<QString, int> lower;
    // Apostrophes belong to a word, so "Anna" and "Anna's" are counted apart.
    static const QRegularExpression word(QStringLiteral(R"(\p{L}[\p{L}'’]*)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    for (int c = 0; c < text.chapters.size(); ++c) {
        for (const QString &paragraph : text.chapters.at(c).paragraphs) {
            qsizetype last = 0;
            auto it = word.globalMatch(paragraph);
            while (it.hasNext()) {
                const auto match = it.next();
                const QString w = match.captured();
                // A capital after a sentence end (or at the start) says nothing.
                const QStringView between = QStringView(paragraph).sliced(last, match.capturedStart() - last);
                // The text between two words decides: a full stop, an exclamation or question
                // mark, or an opening quote there makes a capital ordinary.
                const bool sentenceStart = last == 0 || between.contains(u'.') || between.contains(u'!') ||
                                           between.contains(u'?') || between.contains(u'“') ||
                                           between.contains(u'"');
                // Moved on before the short words are skipped, so that the next gap begins at the
                // word directly before it.
                last = match.capturedEnd();
                if (w.size() < 2)
                    continue;
                // A capital at a sentence start is counted on neither side.
                if (w.at(0).isUpper() && !sentenceStart) {
                    Seen &seen = capitalised[w];
                    ++seen.capitalised;
                    seen.chapters.insert(c);
                } else if (w.at(0).isLower()) {
                    ++lower[w];
                }
            }
        }
    }
    struct Name
    {
        QString name;
        int chapters;
        int count;
    };
    QList<Name> names;
    for (auto it = capitalised.cbegin(); it != capitalised.cend(); ++it) {
        // A word needs two such capitals, and lower-case uses of at most a quarter of them. "Rose"
        // 8 times with "rose" twice stays (2 * 4 = 8); with 7 it goes.
        if (it->capitalised < 2 || lower.value(it.key().toLower()) * 4 > it->capitalised)
            continue;
        names.append(Name{it.key(), int(it->chapters.size()), it->capitalised});
    }
    // The name settles remaining ties, because a QHash gives its entries in no fixed order and the
    // result would otherwise vary.
    std::sort(names.begin(), names.end(), [](const Name &a, const Name &b) {
        return a.chapters != b.chapters ? a.chapters > b.chapters
               : a.count != b.count     ? a.count > b.count
                                        : a.name < b.name;
    });
    QStringList out;
    for (qsizetype i = 0; i < names.size() && i < limit; ++i)
        out.append(names.at(i).name);
    return out;
}
