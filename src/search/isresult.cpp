/*
 * Converts catalogue answers between JSON and typed records. A single table pairs each JSON key
 * with a member of the record, and both decoding and encoding walk it, so the two directions
 * cannot disagree about a key. An answer is decoded from the outside in: the bytes, the envelope,
 * then each result, and the first fault ends the whole decode. The position reached is handed down
 * as a path, so that the error can name the exact key.
 */
#include "search/isresult.h"

#include "search/descriptiontext.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <cmath>
#include <variant>

namespace {

using Member = std::variant<std::optional<QList<qint64>> ISResult::*, std::optional<QStringList> ISResult::*,
                            std::optional<QString> ISResult::*, std::optional<qint64> ISResult::*,
                            std::optional<double> ISResult::*>;

// The variant remembers the member's type, which selects the reader and the writer at compile
// time. A member of a new type needs an alternative in Member, a read() overload and a conversion
// to QJsonValue; one of a known type needs only its row in the table.
struct Field
{
    QLatin1String key;
    Member member;
};

// Every field with its JSON key, in the record's order.
const Field Fields[] = {
    {QLatin1String("artistIds"), &ISResult::artistIDS},
    {QLatin1String("genreIds"), &ISResult::genreIDS},
    {QLatin1String("description"), &ISResult::description},
    {QLatin1String("releaseDate"), &ISResult::releaseDate},
    {QLatin1String("trackId"), &ISResult::trackID},
    {QLatin1String("trackName"), &ISResult::trackName},
    {QLatin1String("kind"), &ISResult::kind},
    {QLatin1String("currency"), &ISResult::currency},
    {QLatin1String("artworkUrl60"), &ISResult::artworkUrl60},
    {QLatin1String("artworkUrl100"), &ISResult::artworkUrl100},
    {QLatin1String("artistViewUrl"), &ISResult::artistViewURL},
    {QLatin1String("trackViewUrl"), &ISResult::trackViewURL},
    {QLatin1String("trackCensoredName"), &ISResult::trackCensoredName},
    {QLatin1String("fileSizeBytes"), &ISResult::fileSizeBytes},
    {QLatin1String("formattedPrice"), &ISResult::formattedPrice},
    {QLatin1String("price"), &ISResult::price},
    {QLatin1String("artistId"), &ISResult::artistID},
    {QLatin1String("artistName"), &ISResult::artistName},
    {QLatin1String("genres"), &ISResult::genres},
    {QLatin1String("userRatingCount"), &ISResult::userRatingCount},
    {QLatin1String("averageUserRating"), &ISResult::averageUserRating},
};

QString formatErrorText()
{
    return QCoreApplication::translate(
        "ISResult", "The catalogue’s answer couldn’t be read because it isn’t in the correct format.");
}

QString missingErrorText()
{
    return QCoreApplication::translate(
        "ISResult", "The catalogue’s answer couldn’t be read because part of it is missing.");
}

// The names carry their article because they complete "expected ..., found ...". Undefined is what
// QJsonObject returns for an absent key, hence "nothing".
QString jsonTypeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Each reader accepts exactly one JSON type and reports what it expected.
bool read(const QJsonValue &v, QString &out, QString &expected)
{
    // Set before the check, so that the caller has the wording when the read fails.
    expected = QStringLiteral("a text");
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool read(const QJsonValue &v, qint64 &out, QString &expected)
{
    expected = QStringLiteral("an integer");
    if (!v.isDouble())
        return false;
    // The parser keeps integer literals that fit 64 bits as integers; every
    // other number arrives as a double. A double is accepted only when it is
    // whole and strictly inside the 64-bit range (a literal past that range
    // rounds to its edge).
    const QVariant number = v.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        out = number.toLongLong();
        return true;
    }
    // 1e3 is accepted as 1000, while 1.5 is refused. 9223372036854775808 does not fit 64 bits,
    // becomes the double 2^63 and is refused by the limit, which also keeps the cast below within
    // range.
    const double d = v.toDouble();
    constexpr double Limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(d) || std::trunc(d) != d || d >= Limit || d <= -Limit)
        return false;
    out = qint64(d);
    return true;
}

bool read(const QJsonValue &v, double &out, QString &expected)
{
    expected = QStringLiteral("a number");
    // isDouble() is true for integers too, so a price of 5 reads as 5.0.
    if (!v.isDouble())
        return false;
    out = v.toDouble();
    return true;
}

// The general template has no body: a list of another element type fails to build until it is
// given a name here.
template <typename T> QString listName();
template <> QString listName<qint64>()
{
    return QStringLiteral("a list of integers");
}
template <> QString listName<QString>()
{
    return QStringLiteral("a list of texts");
}

// Reads a list all or nothing: one wrong element refuses it, and `out` may then hold the elements
// before it. The element's own expectation is dropped, so [1, "2"] for a list of integers is
// reported as "expected a list of integers, found a list".
template <typename T> bool read(const QJsonValue &v, QList<T> &out, QString &expected)
{
    expected = listName<T>();
    if (!v.isArray())
        return false;
    const QJsonArray array = v.toArray();
    out.clear();
    out.reserve(array.size());
    QString elementExpected;
    for (const QJsonValue &element : array) {
        T item{};
        // A null element is refused, unlike a null field, which counts as absent.
        if (!read(element, item, elementExpected))
            return false;
        out.append(item);
    }
    return true;
}

bool read(const QJsonValue &v, QStringList &out, QString &expected)
{
    // The explicit template argument selects the template above; a plain read() call would come
    // back to this overload.
    return read<QString>(v, static_cast<QList<QString> &>(out), expected);
}

// Callers may pass no error object; the failure then shows only in the empty return value.
void fail(TMError *error, const QString &description, const QString &details)
{
    if (error)
        *error = TMError::make(TMError::Kind::Decoding, description, details);
}

// "results[3]" and "trackId" give "results[3].trackId"; without a path the key stands alone.
QString keyPath(const QString &path, QLatin1String key)
{
    return path.isEmpty() ? QString(key) : path + QLatin1Char('.') + key;
}

// Serves the members that QJsonValue can be built from directly; the lists have their own versions
// below.
template <typename T> QJsonValue toJsonValue(const T &v)
{
    return QJsonValue(v);
}

template <> QJsonValue toJsonValue(const QList<qint64> &v)
{
    QJsonArray array;
    for (qint64 i : v)
        array.append(QJsonValue(i));
    return array;
}

template <> QJsonValue toJsonValue(const QStringList &v)
{
    return QJsonArray::fromStringList(v);
}

} // namespace

std::optional<ISResult> ISResult::fromJson(const QJsonValue &value, TMError *error, const QString &path)
{
    // A null or absent value is reported as a missing part, any other type as a wrong format. The
    // details name the path, or "result" when the caller gave none.
    if (!value.isObject()) {
        fail(error, value.isNull() || value.isUndefined() ? missingErrorText() : formatErrorText(),
             QStringLiteral("%1: expected an object, found %2")
                 .arg(path.isEmpty() ? QStringLiteral("result") : path, jsonTypeName(value)));
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    ISResult result;
    for (const Field &field : Fields) {
        const QJsonValue v = object.value(field.key);
        if (v.isNull() || v.isUndefined())
            continue;
        // The lambda is built once for each member type. Value is the type inside the optional,
        // and it decides which read() overload is called.
        const bool ok = std::visit(
            [&](auto member) {
                using Value = typename std::remove_reference_t<decltype(result.*member)>::value_type;
                Value decoded{};
                QString expected;
                if (!read(v, decoded, expected)) {
                    fail(error, formatErrorText(),
                         QStringLiteral("%1: expected %2, found %3")
                             .arg(keyPath(path, field.key), expected, jsonTypeName(v)));
                    return false;
                }
                // Assigned only after a successful read, so a member is either absent or fully
                // decoded.
                result.*member = std::move(decoded);
                return true;
            },
            field.member);
        if (!ok)
            return std::nullopt;
    }
    return result;
}

// Only absent members are left out: an empty text or list is written, and decoding it again gives
// a present, empty value.
QJsonObject ISResult::toJson() const
{
    QJsonObject object;
    for (const Field &field : Fields) {
        std::visit(
            [&](auto member) {
                if (const auto &v = this->*member)
                    object.insert(field.key, toJsonValue(*v));
            },
            field.member);
    }
    return object;
}

QVariantMap ISResult::toVariantMap() const
{
    // Going through the JSON form makes the map's names the JSON keys: "trackId", not trackID.
    return toJson().toVariantMap();
}

std::optional<iTunesSearchResponse> iTunesSearchResponse::fromJson(const QByteArray &data, TMError *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // An empty or blank body is a parse error as well, but the user is told that the answer is
        // missing rather than malformed.
        fail(error, data.trimmed().isEmpty() ? missingErrorText() : formatErrorText(),
             data.trimmed().isEmpty() ? QStringLiteral("the answer is empty")
                                      : QStringLiteral("not JSON: %1 at offset %2")
                                            .arg(parseError.errorString())
                                            .arg(parseError.offset));
        return std::nullopt;
    }
    // The parser also accepts a list at the top level, so valid JSON is not yet an envelope.
    if (!document.isObject()) {
        fail(error, formatErrorText(), QStringLiteral("expected an object at the top level"));
        return std::nullopt;
    }
    return fromJson(document.object(), error);
}

std::optional<iTunesSearchResponse> iTunesSearchResponse::fromJson(const QJsonObject &object, TMError *error)
{
    iTunesSearchResponse response;
    const QJsonValue count = object.value(QLatin1String("resultCount"));
    const QJsonValue results = object.value(QLatin1String("results"));
    // Both keys are checked for presence before either is checked for its type, so a missing
    // "results" is reported ahead of a "resultCount" of the wrong type.
    for (const auto &[key, v] :
         {std::pair{QStringLiteral("resultCount"), count}, {QStringLiteral("results"), results}}) {
        if (v.isNull() || v.isUndefined()) {
            fail(error, missingErrorText(),
                 QStringLiteral("%1: required, found %2").arg(key, jsonTypeName(v)));
            return std::nullopt;
        }
    }
    QString expected;
    // The count is taken as sent and is not compared with the length of the list.
    if (!read(count, response.resultCount, expected)) {
        fail(error, formatErrorText(),
             QStringLiteral("resultCount: expected %1, found %2").arg(expected, jsonTypeName(count)));
        return std::nullopt;
    }
    if (!results.isArray()) {
        fail(error, formatErrorText(),
             QStringLiteral("results: expected a list of results, found %1").arg(jsonTypeName(results)));
        return std::nullopt;
    }
    const QJsonArray array = results.toArray();
    response.results.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The index goes into the path: a bad "price" in the third result is reported at
        // "results[2].price". That one result fails the whole answer.
        auto result = ISResult::fromJson(array.at(i), error, QStringLiteral("results[%1]").arg(i));
        if (!result)
            return std::nullopt;
        response.results.append(std::move(*result));
    }
    return response;
}

QJsonObject iTunesSearchResponse::toJson() const
{
    QJsonArray array;
    for (const ISResult &result : results)
        array.append(result.toJson());
    QJsonObject object;
    // Written as stored, not counted from the list, so whoever changes `results` has to keep the
    // count in step.
    object.insert(QLatin1String("resultCount"), QJsonValue(resultCount));
    object.insert(QLatin1String("results"), array);
    return object;
}

QByteArray iTunesSearchResponse::toJsonData() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// The names, addresses and date are copied as they are, absent ones included. Only the description
// is converted, and without one `about` keeps its initial value.
BookFields ISResult::bookFields() const
{
    BookFields fields;
    fields.bookID = trackID;
    fields.title = trackName;
    fields.author = artistName;
    fields.coverURL = artworkUrl100;
    fields.releaseDate = releaseDate;
    fields.storeURL = trackViewURL;
    if (description)
        fields.about = DescriptionText::plainText(*description);
    return fields;
}
