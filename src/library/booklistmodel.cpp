#include "library/booklistmodel.h"

#include "app/coverloader.h"
#include "app/dateutils.h"
#include "store/tmbook.h"

#include <QLocale>
#include <QSet>
#include <algorithm>

namespace {
// Past this many runs of rows that come or go, one change is a reset.
constexpr qsizetype MaxRunsPerChange = 32;

// QList's own == hands memcmp a null pointer for empty lists in Qt 6.4.
bool sameRows(const QList<TMBook *> &a, const QList<TMBook *> &b)
{
    // Compares pointers, not contents: a book whose title changed still counts as the same row,
    // and bookChanged() reports such changes.
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}
} // namespace

BookListModel::BookListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int BookListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString BookListModel::releaseYear(const QVariant &releaseDate)
{
    // The year of the date in the user's time zone; none for a date that
    // does not read (isoDate's fallback, the current moment, is for sorting).
    const QDateTime date = parseInternetDateTime(releaseDate.toString());
    if (!releaseDate.isValid() || !date.isValid())
        return {};
    return localeYearText(date.toLocalTime().date().year());
}

QVariant BookListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are invalid, out of range or from another model, which the at() below
    // relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    TMBook *book = m_rows.at(index.row());
    switch (role) {
    case BookRole:
        return QVariant::fromValue(book);
    case IdRole:
        return book->property("id");
    case Qt::DisplayRole:
    case TitleRole:
        return book->property("title");
    case ThumbnailURLRole: {
        const auto cover = book->coverURL();
        return cover ? Covers::sized(*cover, 600) : QString();
    }
    case ReleaseYearRole:
        return releaseYear(book->value(TMBook::ReleaseDate));
    default:
        return {};
    }
}

QHash<int, QByteArray> BookListModel::roleNames() const
{
    return {{BookRole, "book"},
            {IdRole, "bookId"},
            {TitleRole, "title"},
            {ThumbnailURLRole, "thumbnailURL"},
            {ReleaseYearRole, "releaseYear"}};
}

TMBook *BookListModel::bookAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

void BookListModel::bookChanged(TMBook *book)
{
    const int row = int(m_rows.indexOf(book));
    // Naming no roles tells views that any of them may have changed. A book that is not in this
    // list is ignored.
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

void BookListModel::reset(const QList<TMBook *> &books)
{
    beginResetModel();
    m_rows = books;
    endResetModel();
}

void BookListModel::setBooks(const QList<TMBook *> &next)
{
    if (sameRows(next, m_rows))
        return;
    const int before = count();
    // Both lists cannot be empty here, since equal lists returned above, so the row range reported
    // below has at least one row.
    if (m_rows.isEmpty() || next.isEmpty()) {
        if (!m_rows.isEmpty()) {
            beginRemoveRows(QModelIndex(), 0, before - 1);
            m_rows.clear();
            endRemoveRows();
        } else {
            beginInsertRows(QModelIndex(), 0, int(next.size()) - 1);
            m_rows = next;
            endInsertRows();
        }
        Q_EMIT countChanged();
        return;
    }

    QHash<TMBook *, int> oldRow;
    oldRow.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        oldRow.insert(m_rows.at(i), i);
    // Do the books both lists share keep their order?
    int shared = 0;
    int last = -1;
    bool sameOrder = true;
    // For old A B C and next C A the old rows run 2, 0, which goes backwards, so the order
    // differs. For next A X C they run 0, 2 with X skipped, so the order is kept.
    for (TMBook *book : next) {
        const auto it = oldRow.constFind(book);
        if (it == oldRow.cend())
            continue;
        ++shared;
        if (*it < last)
            sameOrder = false;
        last = *it;
    }

    if (!sameOrder) {
        // When the shared books make up all of both lists, one is a re-ordering of the other. A
        // new order with books also coming or going cannot be told as a layout change, so it
        // becomes a reset.
        if (shared == m_rows.size() && next.size() == m_rows.size()) {
            // The same books in another order: move the views' items along.
            Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            QHash<TMBook *, int> newRow;
            newRow.reserve(next.size());
            for (int i = 0; i < next.size(); ++i)
                newRow.insert(next.at(i), i);
            // Read after the signal above, because receivers may create persistent indexes in
            // response to it. m_rows must still be the old list here, as the old rows are looked
            // up in it.
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex &idx : from)
                to.append(index(newRow.value(m_rows.at(idx.row()))));
            m_rows = next;
            changePersistentIndexList(from, to);
            Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        } else {
            reset(next);
        }
        if (count() != before)
            Q_EMIT countChanged();
        return;
    }

    // Same order: remove the rows that went, then insert the ones that came,
    // each run of neighbours at once.
    const QSet<TMBook *> keep(next.cbegin(), next.cend());
    // Goes from the end so that a removal does not shift rows still to be visited. For A B C D
    // with A and D kept, C starts a run, i moves down to B, and rows 1 to 2 go in one step.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (keep.contains(m_rows.at(i)))
            continue;
        const int end = i;
        while (i > 0 && !keep.contains(m_rows.at(i - 1)))
            --i;
        beginRemoveRows(QModelIndex(), i, end);
        m_rows.remove(i, end - i + 1);
        endRemoveRows();
    }
    int row = 0;
    // m_rows is now a part of next in the same order, so a mismatch means that the book at j is
    // new. For rows A D and next A X Y D, j runs from 1 to 3, X and Y go in at rows 1 to 2, and
    // row moves on to 3, where D matches.
    for (int j = 0; j < next.size();) {
        if (row < m_rows.size() && m_rows.at(row) == next.at(j)) {
            ++row;
            ++j;
            continue;
        }
        const int start = j;
        while (j < next.size() && (row >= m_rows.size() || m_rows.at(row) != next.at(j)))
            ++j;
        beginInsertRows(QModelIndex(), row, row + (j - start) - 1);
        // Opens the gap once with null placeholders, so the rows behind it shift once instead of
        // once per book. They are filled before endInsertRows(), when views start to read them.
        m_rows.insert(row, j - start, nullptr);
        std::copy(next.cbegin() + start, next.cbegin() + j, m_rows.begin() + row);
        endInsertRows();
        row += j - start;
    }
    if (count() != before)
        Q_EMIT countChanged();
}

void BookListModel::setSubsequence(const QList<TMBook *> &next, const QList<TMBook *> &all)
{
    if (sameRows(next, m_rows))
        return;
    const int before = count();
    // The runs of neighbouring rows that go (at `row` of the list as it
    // changes) or come (from `next`), found in one walk over `all`.
    struct Run
    {
        bool insert = false;
        int row = 0;
        qsizetype start = 0; // in next, for an insert
        int length = 0;
    };
    QList<Run> runs;
    qsizetype i = 0; // in m_rows
    qsizetype j = 0; // in next
    int row = 0;
    for (TMBook *book : all) {
        if (i == m_rows.size() && j == next.size())
            break;
        const bool inOld = i < m_rows.size() && m_rows.at(i) == book;
        const bool inNext = j < next.size() && next.at(j) == book;
        if (inOld != inNext) {
            const bool insert = inNext;
            const bool extends =
                !runs.isEmpty() && runs.last().insert == insert &&
                (insert ? runs.last().row + runs.last().length == row : runs.last().row == row);
            if (!extends) {
                if (runs.size() == MaxRunsPerChange)
                    break; // too scattered: a reset follows
                runs.append({insert, row, j, 0});
            }
            ++runs.last().length;
        }
        // A removed row leaves `row` where it is; a kept or inserted one moves it on.
        row += inNext;
        i += inOld;
        j += inNext;
    }
    if (i != m_rows.size() || j != next.size()) {
        // Not parts of `all` after all, or so scattered a change that a view
        // spends longer applying it run by run (its cost grows with the
        // square of the runs) than building the few visible items anew.
        reset(next);
    } else {
        for (const Run &run : std::as_const(runs)) {
            if (run.insert) {
                beginInsertRows(QModelIndex(), run.row, run.row + run.length - 1);
                m_rows.insert(run.row, run.length, nullptr);
                std::copy(next.cbegin() + run.start, next.cbegin() + run.start + run.length,
                          m_rows.begin() + run.row);
                endInsertRows();
            } else {
                beginRemoveRows(QModelIndex(), run.row, run.row + run.length - 1);
                m_rows.remove(run.row, run.length);
                endRemoveRows();
            }
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}

void BookListModel::setOrder(const QList<TMBook *> &next)
{
    if (sameRows(next, m_rows))
        return;
    // The list must hold exactly the current books: the lookup below gives 0 for a missing one,
    // which would send its index to the first row.
    Q_ASSERT(next.size() == m_rows.size());
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Views that hold on to rows follow them to their new places.
    const QModelIndexList from = persistentIndexList();
    // Without persistent indexes there is nothing to move, and the hash is not built.
    if (!from.isEmpty()) {
        QHash<TMBook *, int> newRow;
        newRow.reserve(next.size());
        for (int i = 0; i < next.size(); ++i)
            newRow.insert(next.at(i), i);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &idx : from)
            to.append(index(newRow.value(m_rows.at(idx.row()))));
        m_rows = next;
        changePersistentIndexList(from, to);
    } else {
        m_rows = next;
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
