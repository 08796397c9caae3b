#include "library/librarysort.h"

#include "app/dateutils.h"
#include "store/tmbook.h"

#include <algorithm>
#include <vector>

const BookKeyCache::Keys &BookKeyCache::keys(const TMBook *book)
{
    Keys &k = m_keys[book];
    const QVariant title = book->value(TMBook::Title);
    if (k.titleSource != title || k.titleSource.isValid() != title.isValid() || (k.title.isNull() && title.isValid())) {
        k.titleSource = title;
        k.hasTitle = title.isValid();
        const QString text = title.toString();
        k.title = text.normalized(QString::NormalizationForm_C);
        k.lowerTitle = text.toLower();
    }
    const QVariant release = book->value(TMBook::ReleaseDate);
    if (k.releaseSource != release || k.releaseSource.isValid() != release.isValid()) {
        k.releaseSource = release;
        const QDateTime parsed = release.isValid() ? parseInternetDateTime(release.toString()) : QDateTime();
        k.releaseValid = parsed.isValid();
        k.releaseMs = k.releaseValid ? parsed.toMSecsSinceEpoch() : 0;
    }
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

    struct Item
    {
        TMBook *book;
        qint64 number;
        QString text; // shared, not copied
    };
    std::vector<Item> items;
    items.reserve(size_t(fetched.size()));
    for (TMBook *book : fetched) {
        Item item{book, 0, QString()};
        if (byName) {
            item.text = cache.keys(book).title;
        } else if (byRelease) {
            const auto &k = cache.keys(book);
            item.number = k.releaseValid ? k.releaseMs : nowMs;
        } else {
            const QDateTime t = book->timestamp();
            item.number = t.isValid() ? t.toMSecsSinceEpoch() : nowMs;
        }
        items.push_back(item);
    }

    if (byName) {
        std::stable_sort(items.begin(), items.end(), [greaterFirst](const Item &a, const Item &b) {
            const int c = compareCodePoints(a.text, b.text);
            return greaterFirst ? c > 0 : c < 0;
        });
    } else {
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
    for (TMBook *book : sorted) {
        const auto &k = cache.keys(book);
        if (k.hasTitle && k.lowerTitle.contains(needle))
            result.append(book);
    }
    return result;
}

} // namespace LibrarySort
