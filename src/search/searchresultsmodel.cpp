/*
 * Presents a list of catalogue results as rows for QML, working out values when a view asks for a
 * role. setResults() swaps the whole list in one model reset, while a change of library or
 * expanded result leaves the rows in place and announces one role through refreshRole(). The
 * static helpers hold the matching rules, so a caller outside the model can judge results by the
 * same tests as data(). Styled descriptions are the one derived value kept, in a list parallel to
 * the results.
 */
#include "search/searchresultsmodel.h"

#include "app/dateutils.h"
#include "search/descriptiontext.h"
#include "store/bookfetchmodel.h"

namespace {
// An empty optional becomes an invalid QVariant, so a missing field stays distinct from an empty
// string or a zero.
template <typename T> QVariant optionalValue(const std::optional<T> &v)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}
} // namespace

SearchResultsModel::SearchResultsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_results.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    // Refuses out-of-range rows, child indexes and indexes of other models, which keeps the
    // unguarded at() below within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ISResult &result = m_results.at(index.row());
    switch (role) {
    case ResultRole:
        return result.toVariantMap();
    case TrackIdRole:
        return optionalValue(result.trackID);
    case Qt::DisplayRole:
    case TrackNameRole:
        return optionalValue(result.trackName);
    case ArtistNameRole:
        return optionalValue(result.artistName);
    case ReleaseDateRole:
        return optionalValue(result.releaseDate);
    case ReleaseYearRole:
        // Only a year the result holds (releaseYear's fallback, the current
        // year, is for ordering, never for showing).
        return parseInternetDateTime(result.releaseDate.value_or(QString())).isValid()
                   ? localeYearText(releaseYear(result))
                   : QString();
    case DescriptionRole:
        return optionalValue(result.description);
    case DescriptionTextRole: {
        if (!result.description)
            return {};
        // A reference into the cache, so the conversion below is stored and runs once per row
        // until the next setResults().
        std::optional<QString> &text = m_descriptionTexts[index.row()];
        if (!text)
            text = DescriptionText::styledText(*result.description);
        return *text;
    }
    case ArtworkUrl100Role:
        return optionalValue(result.artworkUrl100);
    case ThumbnailUrlRole:
        return optionalValue(thumbnailURL(result));
    case TrackViewUrlRole:
        return optionalValue(result.trackViewURL);
    case InLibraryRole:
        return isInLibrary(result, m_library);
    case ExpandedRole:
        return m_expanded.has_value() && isSameResult(*m_expanded, result);
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const
{
    return {
        {ResultRole, "result"},
        {TrackIdRole, "trackId"},
        {TrackNameRole, "trackName"},
        {ArtistNameRole, "artistName"},
        {ReleaseDateRole, "releaseDate"},
        {ReleaseYearRole, "releaseYear"},
        {DescriptionRole, "description"},
        {DescriptionTextRole, "descriptionText"},
        {ArtworkUrl100Role, "artworkUrl100"},
        {ThumbnailUrlRole, "thumbnailUrl"},
        {TrackViewUrlRole, "trackViewUrl"},
        {InLibraryRole, "inLibrary"},
        {ExpandedRole, "expanded"},
    };
}

void SearchResultsModel::setResults(const QList<ISResult> &results)
{
    const bool countChanges = results.size() != m_results.size();
    beginResetModel();
    m_results = results;
    // Must keep the length of m_results, because data() indexes both with the same row. Starting
    // from empty entries also stops a new result from showing the text of the old one in its row.
    m_descriptionTexts = QList<std::optional<QString>>(results.size());
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

void SearchResultsModel::setLibrary(BookFetchModel *library)
{
    if (m_library == library)
        return;
    if (m_library)
        m_library->disconnect(this);
    m_library = library;
    // data() computes this role afresh on request, so announcing the change is enough.
    if (library)
        connect(library, &BookFetchModel::contentsChanged, this, [this] { refreshRole(InLibraryRole); });
    refreshRole(InLibraryRole);
}

void SearchResultsModel::setExpanded(const std::optional<ISResult> &expanded)
{
    m_expanded = expanded;
    refreshRole(ExpandedRole);
}

void SearchResultsModel::refreshRole(int role)
{
    // With no rows the last index would be row -1, which is not a valid range to announce.
    if (!m_results.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_results.size()) - 1), {role});
}

std::optional<QString> SearchResultsModel::thumbnailURL(const ISResult &result)
{
    if (!result.artworkUrl100)
        return std::nullopt;
    // Works on a copy: an address ending in "100x100bb.jpg" comes back ending in "600x600bb.jpg",
    // and one without that size is returned unchanged.
    return QString(*result.artworkUrl100).replace(QStringLiteral("100x100"), QStringLiteral("600x600"));
}

int SearchResultsModel::releaseYear(const ISResult &result)
{
    // The year is taken in local time, so a release at midnight UTC on 1 January can count as the
    // previous year west of Greenwich.
    return isoDate(result.releaseDate.value_or(QString())).toLocalTime().date().year();
}

bool SearchResultsModel::isInLibrary(const ISResult &result, const BookFetchModel *library)
{
    if (!library || !result.trackID)
        return false;
    const auto &books = library->books();
    return std::any_of(books.begin(), books.end(),
                       [id = *result.trackID](const TMBook *book) { return book->bookID() == id; });
}

bool SearchResultsModel::isSameResult(const ISResult &a, const ISResult &b)
{
    // If just one side has an identifier, the optionals differ and the results do not match, even
    // when their other fields agree.
    if (a.trackID || b.trackID)
        return a.trackID == b.trackID;
    return a == b;
}
