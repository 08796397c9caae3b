#pragma once

#include "search/isresult.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class BookFetchModel;

// The catalogue results on the search screen, one row per result, with
// everything a result row shows: the raw fields, the cover address at display
// size, the release year, whether the book is already in the library and
// whether its description is expanded.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by SearchVM")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ResultRole = Qt::UserRole + 1, // the whole result as a map of its JSON keys
        TrackIdRole,
        TrackNameRole,
        ArtistNameRole,
        ReleaseDateRole,
        ReleaseYearRole,
        DescriptionRole,
        DescriptionTextRole, // the description as safe styled text, null when absent
        ArtworkUrl100Role,
        ThumbnailUrlRole,
        TrackViewUrlRole,
        InLibraryRole,
        ExpandedRole,
    };

    explicit SearchResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_results.size()); }
    const QList<ISResult> &results() const { return m_results; }
    void setResults(const QList<ISResult> &results);

    // The library the "in library" role looks at; it follows its changes.
    void setLibrary(BookFetchModel *library);
    void setExpanded(const std::optional<ISResult> &expanded);

    // The cover address shown in a row: the 100-pixel artwork at 600 pixels.
    static std::optional<QString> thumbnailURL(const ISResult &result);
    // The year of the release date; the current year when it is missing or
    // does not parse.
    static int releaseYear(const ISResult &result);
    static bool isInLibrary(const ISResult &result, const BookFetchModel *library);
    // Whether two results are the same row: the same identifier, or, for
    // results without one, the same content.
    static bool isSameResult(const ISResult &a, const ISResult &b);

Q_SIGNALS:
    void countChanged();

private:
    void refreshRole(int role);

    QList<ISResult> m_results;
    // The styled descriptions, converted when a row first shows them.
    mutable QList<std::optional<QString>> m_descriptionTexts;
    QPointer<BookFetchModel> m_library;
    std::optional<ISResult> m_expanded;
};
