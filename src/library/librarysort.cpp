/*
 * Orders and filters the library's books through a cache of derived keys, so that titles are
 * normalised and dates parsed ahead of the comparisons rather than inside them. A sort fills the
 * cache for the one key it needs, copies numbers or text pointers into a flat array and sorts
 * that. The search walks an already sorted list and keeps its order. Nothing here notices a
 * changed book, so an old key stays in use until the cache's owner forgets it.
 */
#include "library/librarysort.h"

#include "app/dateutils.h"
#include "store/tmbook.h"

#include <algorithm>
#include <cstring>
#include <vector>

const BookKeyCache::Keys &BookKeyCache::keys(const TMBook *book, quint8 parts)
{
    // Adds an empty entry for a book not seen before. The returned reference points into the hash,
    // so a later insertion or removal can invalidate it.
    Keys &k = m_keys[book];
    const quint8 missing = parts & ~k.parts;
    if (!missing)
        return k;
    if (missing & (TitlePart | LowerTitlePart)) {
        if (const auto title = book->title()) {
            k.hasTitle = true;
            if (missing & TitlePart)
                k.title = title->normalized(QString::NormalizationForm_C).toUtf8();
            if (missing & LowerTitlePart)
                k.lowerTitle = title->toLower();
        }
    }
    if (missing & ReleasePart) {
        if (const auto release = book->releaseDate()) {
            const QDateTime parsed = parseInternetDateTime(*release);
            k.releaseValid = parsed.isValid();
            k.releaseMs = k.releaseValid ? parsed.toMSecsSinceEpoch() : 0;
        }
    }
    if (missing & TimestampPart) {
        const QDateTime timestamp = book->timestamp();
        k.timestampValid = timestamp.isValid();
        k.timestampMs = k.timestampValid ? timestamp.toMSecsSinceEpoch() : 0;
    }
    // Also marks a part whose title or date turned out to be absent, so the next call does not
    // look for it again.
    k.parts |= missing;
    return k;
}

namespace LibrarySort {

int compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // UTF-16 puts surrogates (code points above U+FFFF) before U+E000..U+FFFF;
        // shift both ranges so that the units compare as their code points do.
        auto fix = [](char16_t c) -> int {
            if (c >= 0xE000)
                return c - 0x800;
            if (c >= 0xD800)
                return c + 0x2000;
            return c;
        };
        // For example, U+1F600 starts with 0xD83D, which becomes 0xF83D, while U+FF5E becomes
        // 0xF75E, so the first rightly compares greater.
        return fix(x) < fix(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QList<TMBook *> sorted(const QList<TMBook *> &fetched, const QString &sortKey, const QString &order,
                       const QDateTime &now, BookKeyCache &cache)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const bool byName = sortKey == Name;
    const bool byRelease = sortKey == ReleaseDate;
    const bool known = byName || byRelease || sortKey == DateAdded;
    // "Ascending" means the greater key first; an unknown key is newest first
    // whatever the order says.
    const bool greaterFirst = !known || order == Ascending;

    const quint8 part = byName ? BookKeyCache::TitlePart
                               : (byRelease ? BookKeyCache::ReleasePart : BookKeyCache::TimestampPart);
    // Every book's key first: the cache does not change during the sort.
    cache.reserve(fetched.size());
    for (TMBook *book : fetched)
        cache.keys(book, part);
    struct Item
    {
        TMBook *book;
        qint64 number;
        const QByteArray *text;
    };
    std::vector<Item> items;
    items.reserve(size_t(fetched.size()));
    for (TMBook *book : fetched) {
        // The part is already derived, so this call inserts nothing and the pointers to titles
        // taken below stay valid through the sort.
        const auto &k = cache.keys(book, part);
        if (byName)
            items.push_back({book, 0, &k.title});
        else if (byRelease)
            items.push_back({book, k.releaseValid ? k.releaseMs : nowMs, nullptr});
        else
            items.push_back({book, k.timestampValid ? k.timestampMs : nowMs, nullptr});
    }

    if (byName) {
        // Equal titles give false in both directions, so ties keep their fetched order whichever
        // way the list runs.
        std::stable_sort(items.begin(), items.end(), [greaterFirst](const Item &a, const Item &b) {
            const qsizetype n = std::min(a.text->size(), b.text->size());
            int c = std::memcmp(a.text->constData(), b.text->constData(), size_t(n));
            // When one title is a prefix of the other, the shorter is the lesser: "Dune" and "Dune
            // Messiah" agree on four bytes, then 4 < 12 decides.
            if (c == 0)
                c = a.text->size() == b.text->size() ? 0 : (a.text->size() < b.text->size() ? -1 : 1);
            return greaterFirst ? c > 0 : c < 0;
        });
    } else {
        // Undated books share one number, nowMs, so they stay together in fetched order, ahead of
        // past dates when the greater goes first.
        std::stable_sort(items.begin(), items.end(), [greaterFirst](const Item &a, const Item &b) {
            return greaterFirst ? a.number > b.number : a.number < b.number;
        });
    }

    QList<TMBook *> result;
    result.reserve(qsizetype(items.size()));
    for (const Item &item : items)
        result.append(item.book);
    return result;
}

QList<TMBook *> filtered(const QList<TMBook *> &sorted, const QString &searchText, BookKeyCache &cache)
{
    if (searchText.isEmpty())
        return sorted;
    const QString needle = searchText.toLower();
    QList<TMBook *> result;
    // An untitled book passes an empty search, which returned above, but never matches a text.
    for (TMBook *book : sorted) {
        const auto &k = cache.keys(book, BookKeyCache::LowerTitlePart);
        if (k.hasTitle && k.lowerTitle.contains(needle))
            result.append(book);
    }
    return result;
}

} // namespace LibrarySort
