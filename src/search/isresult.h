#pragma once

#include "search/tmerror.h"
#include "store/bookactions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One result of the ebook catalogue. Every field is optional: a key that is
// missing or null leaves it absent, and encoding omits absent fields. A key
// that is present with a value of another JSON type fails the whole decode.
struct ISResult
{
    std::optional<QList<qint64>> artistIDS;   // "artistIds"
    std::optional<QStringList> genreIDS;      // "genreIds"
    std::optional<QString> description;       // "description", an HTML fragment
    std::optional<QString> releaseDate;       // "releaseDate", ISO 8601 text
    std::optional<qint64> trackID;            // "trackId"
    std::optional<QString> trackName;         // "trackName"
    std::optional<QString> kind;              // "kind"
    std::optional<QString> currency;          // "currency"
    std::optional<QString> artworkUrl60;      // "artworkUrl60"
    std::optional<QString> artworkUrl100;     // "artworkUrl100"
    std::optional<QString> artistViewURL;     // "artistViewUrl"
    std::optional<QString> trackViewURL;      // "trackViewUrl"
    std::optional<QString> trackCensoredName; // "trackCensoredName"
    std::optional<qint64> fileSizeBytes;      // "fileSizeBytes"
    std::optional<QString> formattedPrice;    // "formattedPrice"
    std::optional<double> price;              // "price"
    std::optional<qint64> artistID;           // "artistId"
    std::optional<QString> artistName;        // "artistName"
    std::optional<QStringList> genres;        // "genres"
    std::optional<qint64> userRatingCount;    // "userRatingCount"
    std::optional<double> averageUserRating;  // "averageUserRating"

    bool operator==(const ISResult &other) const = default;

    // Decodes one result. On failure returns nothing and fills `error` (if
    // given) with a decoding error naming the offending key under `path`.
    static std::optional<ISResult> fromJson(const QJsonValue &value, TMError *error = nullptr,
                                            const QString &path = QString());
    QJsonObject toJson() const;

    // The same result as a name-to-value map for QML; absent fields are left out.
    QVariantMap toVariantMap() const;

    // What a book added from this result takes: names, addresses, the
    // release date and the description as plain text.
    BookFields bookFields() const;
};

// The envelope of one catalogue answer. Both keys are required; other keys
// are ignored.
struct iTunesSearchResponse
{
    qint64 resultCount = 0;
    QList<ISResult> results;

    bool operator==(const iTunesSearchResponse &other) const = default;

    static std::optional<iTunesSearchResponse> fromJson(const QByteArray &data, TMError *error = nullptr);
    static std::optional<iTunesSearchResponse> fromJson(const QJsonObject &object, TMError *error = nullptr);
    QJsonObject toJson() const;
    QByteArray toJsonData() const;
};
