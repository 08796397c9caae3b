/*
 * Keeps a sorted list of a context's books and presents it to Qt views and QML. The constructor
 * sorts what the context already holds, then the context's three signals drive insert(), remove()
 * and update(), which keep m_rows in the order comesBefore() defines. The model holds plain
 * pointers and does not own the books, so it relies on bookRemoved arriving while a pointer is
 * still listed. The constructor's sort and comesBefore() state the same order twice and must
 * change together.
 */
#include "store/bookfetchmodel.h"

#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QDateTime>
#include <algorithm>
#include <limits>
#include <vector>

BookFetchModel::BookFetchModel(ObjectContext *context, QObject *parent)
    : QAbstractListModel(parent)
    , m_context(context)
{
    // Without a context the model stays empty and connects to nothing.
    if (!context)
        return;
    // Each book's timestamp read once, then a stable sort on plain numbers:
    // newest first, books without a timestamp last, ties in context order.
    const QList<TMBook *> &books = context->books();
    std::vector<std::pair<qint64, TMBook *>> keyed;
    keyed.reserve(size_t(books.size()));
    for (TMBook *book : books) {
        const QDateTime timestamp = book->timestamp();
        keyed.emplace_back(
            timestamp.isValid() ? timestamp.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), book);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    m_rows.reserve(qsizetype(keyed.size()));
    for (const auto &entry : keyed)
        m_rows.append(entry.second);
    connect(context, &ObjectContext::bookInserted, this, &BookFetchModel::insert);
    connect(context, &ObjectContext::bookRemoved, this, &BookFetchModel::remove);
    connect(context, &ObjectContext::bookChanged, this, &BookFetchModel::update);
}

bool BookFetchModel::comesBefore(const TMBook *a, const TMBook *b)
{
    // A strict order, as std::upper_bound needs: two equal timestamps, or two missing ones, give
    // false both ways and so count as a tie.
    const QDateTime ta = a->timestamp();
    const QDateTime tb = b->timestamp();
    if (ta.isValid() != tb.isValid())
        return ta.isValid();
    return ta.isValid() && ta > tb;
}

int BookFetchModel::insertionRow(const TMBook *book) const
{
    // After every equal key, so equal books keep the order they came in.
    return int(std::upper_bound(m_rows.begin(), m_rows.end(), book, &BookFetchModel::comesBefore) -
               m_rows.begin());
}

int BookFetchModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BookFetchModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // checkIndex() has already ruled out a row beyond the list, so at() can't fail here.
    const TMBook *book = m_rows.at(index.row());
    switch (role) {
    case BookRole:
        return QVariant::fromValue(const_cast<TMBook *>(book));
    case IdRole:
        return book->property("id");
    case Qt::DisplayRole:
    case TitleRole:
        return book->property("title");
    case CoverURLRole:
        return book->property("coverURL");
    case ReleaseDateRole:
        return book->property("releaseDate");
    case TimestampRole:
        return book->property("timestamp");
    default:
        return {};
    }
}

QHash<int, QByteArray> BookFetchModel::roleNames() const
{
    return {{BookRole, "book"},
            {IdRole, "bookId"},
            {TitleRole, "title"},
            {CoverURLRole, "coverURL"},
            {ReleaseDateRole, "releaseDate"},
            {TimestampRole, "timestamp"}};
}

TMBook *BookFetchModel::bookAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

void BookFetchModel::insert(TMBook *book)
{
    // A book that comes in without a timestamp lands at the end; setting one later reaches
    // update(), which moves the row.
    const int row = insertionRow(book);
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(row, book);
    endInsertRows();
    Q_EMIT countChanged();
    Q_EMIT contentsChanged();
}

void BookFetchModel::remove(TMBook *book)
{
    const int row = int(m_rows.indexOf(book));
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    Q_EMIT contentsChanged();
}

void BookFetchModel::update(TMBook *book, int attribute)
{
    // A book that isn't listed is ignored, and no signal goes out for it.
    const int row = int(m_rows.indexOf(book));
    if (row < 0)
        return;
    if (attribute == TMBook::Timestamp) {
        // Take the book out and find its new place among the others.
        m_rows.removeAt(row);
        // The search needs a sorted list, and the book's changed key may break the order where it
        // stands. No signal is sent while it is out, so views never see the shorter list. With
        // keys 30, 20, 10, changing the first to 5 leaves 20, 10 and gives target 2; Qt is told 3,
        // then move(0, 2) runs.
        const int target = insertionRow(book);
        m_rows.insert(row, book);
        if (target != row) {
            // Qt counts the destination before the move takes place.
            beginMoveRows(QModelIndex(), row, row, QModelIndex(), target > row ? target + 1 : target);
            m_rows.move(row, target);
            endMoveRows();
        }
    }
    const int now = int(m_rows.indexOf(book));
    // No roles are named, which tells views to reread all of them, whichever attribute changed.
    Q_EMIT dataChanged(index(now), index(now));
    Q_EMIT contentsChanged();
}
