/*
 * Turns book rows into server documents and back, and settles two versions of one record. Writing
 * and reading have to agree on conventions: an absent value travels as null, a change time of zero
 * is left out and read back as zero, and the id travels only as the document id. Reading refuses a
 * malformed document with a reason, so a row that comes out can go straight into comparing and
 * merging. Everything here works on its arguments alone and holds no shared state.
 */
#include "store/syncrecord.h"

#include <algorithm>
#include <cmath>

#include <QJsonValue>

namespace {

// Two absent values count as equal; an absent and a present one differ, even when the present one
// is an empty text.
bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.isValid() == b.isValid() && (!a.isValid() || a == b);
}

// A text that orders values the same way on every device.
QString orderingKey(int attribute, const QVariant &v)
{
    // Padding lets a text comparison follow the numbers from zero up: 9 and 10 become …09 and …10,
    // so 10 is greater, while unpadded "9" would beat "10". 21 places hold any 64-bit value.
    if (attribute == TMBook::BookID)
        return QString::number(v.toLongLong()).rightJustified(21, QLatin1Char('0'));
    if (attribute == TMBook::Timestamp)
        return QString::number(v.toDateTime().toMSecsSinceEpoch()).rightJustified(21, QLatin1Char('0'));
    return v.toString();
}

// The formats must match what toRow parses: UTC text with milliseconds for the timestamp, an
// integer for the book id, text for the rest.
QJsonValue jsonValue(int attribute, const QVariant &v)
{
    if (!v.isValid())
        return QJsonValue(QJsonValue::Null);
    switch (attribute) {
    case TMBook::BookID:
        return QJsonValue(v.toLongLong());
    case TMBook::Timestamp:
        return QJsonValue(v.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    default:
        return QJsonValue(v.toString());
    }
}

} // namespace

bool SyncRow::sameContent(const SyncRow &other) const
{
    for (int a = 0; a < TMBook::AttributeCount; ++a) {
        // The id is identity, not content, so neither its value nor its change time counts.
        if (a == TMBook::Id)
            continue;
        if (!sameValue(values[a], other.values[a]) || times[a] != other.times[a])
            return false;
    }
    return true;
}

// Gives 0 when no attribute carries a change time.
qint64 SyncRow::lastChange() const
{
    return *std::max_element(times.begin(), times.end());
}

namespace SyncDocument {

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A deletion document ends early with id, revision, type and deletion time; attribute values and
// change times are not sent.
QJsonObject fromRow(const SyncRow &row)
{
    QJsonObject doc;
    doc.insert(QStringLiteral("_id"), idText(row.id));
    // Without a revision the server takes the document as new, so an empty one must be left out
    // rather than sent as an empty text.
    if (!row.revision.isEmpty())
        doc.insert(QStringLiteral("_rev"), row.revision);
    doc.insert(QStringLiteral("type"), QLatin1String(TypeName));
    if (row.deleted) {
        doc.insert(QStringLiteral("_deleted"), true);
        if (row.deletedAt)
            doc.insert(QStringLiteral("deletedAt"), row.deletedAt);
        return doc;
    }
    QJsonObject times;
    for (int a = 0; a < TMBook::AttributeCount; ++a) {
        const auto attribute = TMBook::Attribute(a);
        // Zero means no known change time; toRow leaves a missing entry at zero, so nothing is
        // lost.
        if (row.times[a])
            times.insert(TMBook::attributeName(attribute), row.times[a]);
        if (a != TMBook::Id)
            doc.insert(TMBook::attributeName(attribute), jsonValue(a, row.values[a]));
    }
    doc.insert(QStringLiteral("times"), times);
    return doc;
}

std::variant<SyncRow, QString> toRow(const QJsonObject &document)
{
    SyncRow row;
    const QString idString = document.value(QStringLiteral("_id")).toString();
    row.id = QUuid::fromString(idString);
    // QUuid also parses the form with braces, which has 38 characters. Only the plain 36-character
    // form is accepted.
    if (row.id.isNull() || idString.size() != 36)
        return QStringLiteral("the id “%1” is not a UUID").arg(idString);
    row.values[TMBook::Id] = QVariant::fromValue(row.id);
    const QJsonValue rev = document.value(QStringLiteral("_rev"));
    // Every document of the server has a revision; one without (or with an
    // empty one) could not be written back as the same document.
    if (!rev.isString() || rev.toString().isEmpty())
        return QStringLiteral("field “_rev” is missing");
    row.revision = rev.toString();
    row.deleted = document.value(QStringLiteral("_deleted")).toBool(false);
    // Deletions leave before the type and field checks, because a deletion document may hold
    // little more than its id and revision.
    if (row.deleted) {
        const QJsonValue deletedAt = document.value(QStringLiteral("deletedAt"));
        // A missing, non-numeric or non-positive time leaves deletedAt at 0, the unknown time with
        // which deletionWins lets the deletion win.
        if (deletedAt.isDouble() && deletedAt.toDouble() > 0)
            row.deletedAt = deletedAt.toInteger();
        return row;
    }

    const QJsonValue type = document.value(QStringLiteral("type"));
    if (type.isUndefined())
        return QStringLiteral("field “type” is missing");
    if (type.toString() != QLatin1String(TypeName))
        return QStringLiteral("it is not a book (field “type” is not “%1”)").arg(QLatin1String(TypeName));
    const QJsonValue times = document.value(QStringLiteral("times"));
    if (times.isUndefined())
        return QStringLiteral("field “times” is missing");
    if (!times.isObject())
        return QStringLiteral("field “times” is not an object");

    const QJsonObject timesObject = times.toObject();
    for (auto it = timesObject.begin(); it != timesObject.end(); ++it) {
        const auto attribute = TMBook::attributeNamed(it.key());
        if (!attribute)
            return QStringLiteral("unexpected change time “%1”").arg(it.key());
        if (!it.value().isDouble() || it.value().toDouble() < 0)
            return QStringLiteral("change time of “%1” is not a number").arg(it.key());
        row.times[*attribute] = it.value().toInteger();
    }

    for (auto it = document.begin(); it != document.end(); ++it) {
        const QString &key = it.key();
        // Names with a leading underscore are reserved by CouchDB, and type and times were checked
        // above.
        if (key.startsWith(QLatin1Char('_')) || key == QLatin1String("type") || key == QLatin1String("times"))
            continue;
        const auto attribute = TMBook::attributeNamed(key);
        // The id comes from "_id" alone, so an attribute field for it is refused like an unknown
        // name.
        if (!attribute || *attribute == TMBook::Id)
            return QStringLiteral("unexpected field “%1”").arg(key);
        const QJsonValue &v = it.value();
        // Null leaves the value invalid, the same result as a field that is missing altogether.
        if (v.isNull())
            continue;
        switch (*attribute) {
        case TMBook::BookID: {
            const double d = v.toDouble();
            // In range before the conversion: a larger number has no integer
            // value here (and converting it is undefined).
            constexpr double limit = 9223372036854775808.0; // 2^63
            if (!v.isDouble() || !(d >= -limit && d < limit) || d != std::trunc(d))
                return QStringLiteral("field “bookID” is not an integer");
            row.values[*attribute] = v.toInteger();
            break;
        }
        case TMBook::Timestamp: {
            const QDateTime date = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
            if (!v.isString() || !date.isValid())
                return QStringLiteral("field “timestamp” is not a date");
            // Kept in UTC whatever offset the text had: 12:00 at +02:00 is stored as 10:00.
            row.values[*attribute] = date.toUTC();
            break;
        }
        default:
            if (!v.isString())
                return QStringLiteral("field “%1” is not a text").arg(key);
            row.values[*attribute] = v.toString();
        }
    }
    // A null or missing book id becomes 0, so a live row read from a document always has a valid
    // number there.
    if (!row.values[TMBook::BookID].isValid())
        row.values[TMBook::BookID] = qint64(0);
    return row;
}

// The result begins as a copy of the first row, so row id, revision, deletion state and pending
// mark come from it; only values and change times can come from the second. Swapping the arguments
// therefore changes the bookkeeping. Example: with times 5 and 9 in the first row and 8 and 3 in
// the second, the first attribute is taken from the second row and the other stays.
SyncRow merge(const SyncRow &a, const SyncRow &b)
{
    SyncRow merged = a;
    for (int i = 0; i < TMBook::AttributeCount; ++i) {
        if (i == TMBook::Id)
            continue;
        bool takeB = false;
        if (b.times[i] != a.times[i]) {
            takeB = b.times[i] > a.times[i];
        } else if (!sameValue(a.values[i], b.values[i])) {
            // Same moment, different values: a present value beats an absent
            // one, then the greater one wins.
            if (a.values[i].isValid() != b.values[i].isValid())
                takeB = b.values[i].isValid();
            else
                takeB = orderingKey(i, b.values[i]) > orderingKey(i, a.values[i]);
        }
        // The change time moves with its value, so a later merge weighs the value by when it was
        // really edited.
        if (takeB) {
            merged.values[i] = b.values[i];
            merged.times[i] = b.times[i];
        }
    }
    return merged;
}

} // namespace SyncDocument
