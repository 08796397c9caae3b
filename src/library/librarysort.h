#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

class TMBook;

// The keys the library sorts and filters by, each derived once per book and
// only when a sort or a search first needs it. The owner forgets a book's
// keys when its title, release date or timestamp changes, or when it goes.
class BookKeyCache
{
public:
    enum Part : quint8 {
        TitlePart = 1,      // title, hasTitle
        LowerTitlePart = 2, // lowerTitle, hasTitle
        ReleasePart = 4,    // releaseMs, releaseValid
        TimestampPart = 8,  // timestampMs, timestampValid
    };

    struct Keys
    {
        // Canonical composition in UTF-8, whose byte order is the code
        // point order; "" without a title.
        QByteArray title;
        QString lowerTitle; // lower-cased as stored
        bool hasTitle = false;
        qint64 releaseMs = 0; // valid only with releaseValid
        bool releaseValid = false;
        qint64 timestampMs = 0; // valid only with timestampValid
        bool timestampValid = false;
        quint8 parts = 0; // the parts derived so far
    };

    // The book's keys with at least `parts` derived.
    const Keys &keys(const TMBook *book, quint8 parts);
    void forget(const TMBook *book) { m_keys.remove(book); }
    int size() const { return int(m_keys.size()); }
    void clear() { m_keys.clear(); }
    void reserve(qsizetype size) { m_keys.reserve(size); }

private:
    QHash<const TMBook *, Keys> m_keys;
};

namespace LibrarySort {

// The stored keys of the sort choice; the menu shows translated labels.
inline const QString DateAdded = QStringLiteral("dateAdded");
inline const QString Name = QStringLiteral("name");
inline const QString ReleaseDate = QStringLiteral("releaseDate");
inline const QString Ascending = QStringLiteral("ascending");
inline const QString Descending = QStringLiteral("descending");

// Compares by Unicode code points (not UTF-16 units, not the locale).
int compareCodePoints(QStringView a, QStringView b);

// `fetched` (the live fetch, newest first) in the chosen order, stably.
// "Ascending" puts the greater key first. Books without a date count as
// `now`, taken once by the caller for the whole sort.
QList<TMBook *> sorted(const QList<TMBook *> &fetched, const QString &sortKey, const QString &order,
                       const QDateTime &now, BookKeyCache &cache);

// The books of `sorted` whose lower-cased title contains the lower-cased
// search text literally (untrimmed); all of them when the text is empty.
QList<TMBook *> filtered(const QList<TMBook *> &sorted, const QString &searchText, BookKeyCache &cache);

} // namespace LibrarySort
