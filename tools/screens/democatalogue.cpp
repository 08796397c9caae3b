/*
 * Turns a search term into a catalogue answer made from a fixed table, with no state between
 * calls. answer() looks for trigger words in the term, and otherwise writes each row of the table
 * as a JSON object inside an envelope with a count. The terms do not filter the rows: an ordinary
 * term, even an empty one, gets the whole table. The delay is only returned as a number; the demo
 * network does the waiting.
 */
#include "democatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
struct Sample
{
    qint64 trackId; // 1000 and up are in the demo library
    int cover;      // the demo library's cover number
    const char *title;
    const char *author;
    const char *released;
    const char *description; // HTML, as publishers write it
};

// The demo library numbers its books 1000 to 1011, so 1000 and 1005 here are books it holds, while
// the 2000s count as other editions even where the title is the same. A cover number is the book's
// place in the library's table, counted from 1. The rows differ on purpose in form: HTML
// paragraphs, breaks and entities, an unreadable date, and null for a field to be left out.
constexpr Sample Samples[] = {
    {1000, 1, "Pride and Prejudice", "Jane Austen", "1813-01-28T08:00:00Z",
     "<b>A classic of English literature.</b><br><br>When Elizabeth Bennet first meets the proud Mr. "
     "Darcy, she judges him at once &mdash; and <i>he</i> finds her &ldquo;tolerable&rdquo; at best. "
     "A comedy of manners about first impressions, pride and the slow work of changing one&rsquo;s mind."},
    {2001, 4, "The Great Gatsby", "F. Scott Fitzgerald", "1925-04-10T08:00:00Z",
     "<p>Jay Gatsby throws the most lavish parties on Long Island, all for one guest who never comes.</p>"
     "<p><i>&ldquo;So we beat on, boats against the current&hellip;&rdquo;</i></p>"},
    {2002, 3, "Frankenstein; or, The Modern Prometheus", "Mary Shelley", "1818-01-01T08:00:00Z",
     "A young scientist builds a living being and abandons it. <b>The first great novel of science "
     "fiction</b>, told in letters from the Arctic."},
    {1005, 6, "Dracula", "Bram Stoker", "1897-05-26T08:00:00Z",
     "Jonathan Harker travels to Transylvania on business &mdash; and finds himself a prisoner."},
    {2004, 2, "Moby-Dick", "Herman Melville", "not a date", nullptr},
    {2005, 9, "The Odyssey", "Homer", nullptr,
     "Ten years after Troy, Odysseus is still trying to get home.<br>Translated in verse."},
};
} // namespace

namespace DemoCatalogue {

Answer answer(const QString &term)
{
    // Lower case makes the trigger words match in any spelling. "error" is tested first and wins:
    // "slow error" fails without a delay, while "slow zzz" gives an empty list after ten seconds.
    const QString t = term.toLower();
    if (t.contains(QLatin1String("error")))
        return {500, QByteArrayLiteral("<html><body>Internal Server Error</body></html>"), 0};
    QJsonArray results;
    if (!t.contains(QLatin1String("zzz"))) {
        for (const Sample &s : Samples) {
            QJsonObject r{
                {QStringLiteral("kind"), QStringLiteral("ebook")},
                {QStringLiteral("trackId"), s.trackId},
                {QStringLiteral("trackName"), QString::fromUtf8(s.title)},
                {QStringLiteral("artistName"), QString::fromUtf8(s.author)},
                {QStringLiteral("artworkUrl100"),
                 QStringLiteral("https://covers.invalid/demo/%1/100x100bb.jpg").arg(s.cover)},
                {QStringLiteral("trackViewUrl"),
                 QStringLiteral("https://books.invalid/book/id%1").arg(s.trackId)},
            };
            // A null field is omitted from the object instead of being sent as an empty string or
            // a JSON null.
            if (s.released)
                r.insert(QStringLiteral("releaseDate"), QString::fromLatin1(s.released));
            if (s.description)
                r.insert(QStringLiteral("description"), QString::fromUtf8(s.description));
            results.append(r);
        }
    }
    const QJsonObject envelope{{QStringLiteral("resultCount"), results.size()},
                               {QStringLiteral("results"), results}};
    return {200, QJsonDocument(envelope).toJson(QJsonDocument::Compact),
            t.contains(QLatin1String("slow")) ? 10'000 : 0};
}

} // namespace DemoCatalogue
