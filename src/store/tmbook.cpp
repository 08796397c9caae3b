/*
 * Holds one book's attribute values and reports edits to its context. Reads and writes of long
 * texts first pass through fireFault(), which has the store load them once. All setters end in
 * setValue(), which drops edits that change nothing, notes the others with the context and then
 * emits changed(). Change times are likewise parsed from their JSON only when first asked for.
 */
#include "store/tmbook.h"

#include "store/objectcontext.h"
#include "store/sqlitestore.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Indexed by Attribute, so the order must match the enum. The names are also the keys of the
// change times, so renaming one loses the times stored under it.
constexpr std::array<const char *, TMBook::AttributeCount> Names = {
    "id",     "bookID",   "title",    "author",     "coverURL",  "releaseDate", "storeURL",  "timestamp",
    "about",  "synopsis", "summary",  "characters", "notes",     "themes",      "symbolism", "quotes",
    "trivia", "analysis", "insights", "context",    "questions", "adaptions"};
} // namespace

TMBook::TMBook(ObjectContext *context)
    : QObject(context)
    , m_context(context)
{
    // Written directly, since setValue() would report a change on an object that is still being
    // built.
    m_values[BookID] = qint64(0);
}

QString TMBook::attributeName(Attribute attribute)
{
    return QString::fromLatin1(Names.at(attribute));
}

std::optional<TMBook::Attribute> TMBook::attributeNamed(const QString &name)
{
    for (int i = 0; i < AttributeCount; ++i) {
        if (name == QLatin1String(Names[i]))
            return Attribute(i);
    }
    return std::nullopt;
}

bool TMBook::isTextAttribute(Attribute attribute)
{
    return attribute != Id && attribute != BookID && attribute != Timestamp && attribute < AttributeCount;
}

void TMBook::setId(const QUuid &id)
{
    // A null UUID is stored as absent, so a missing id has just one form.
    setValue(Id, id.isNull() ? QVariant() : QVariant::fromValue(id));
}

void TMBook::setBookID(qint64 bookID)
{
    setValue(BookID, bookID);
}

void TMBook::setTimestamp(const QDateTime &timestamp)
{
    setValue(Timestamp, timestamp.isValid() ? QVariant(timestamp.toUTC()) : QVariant());
}

void TMBook::fireFault() const
{
    if (!m_faulted)
        return;
    // Cleared before loading, so a read of a long text during the load does not start another one.
    m_faulted = false;
    if (m_context && m_context->store())
        m_context->store()->fulfillFault(const_cast<TMBook *>(this));
}

void TMBook::parseChangeTimes() const
{
    if (m_changeTimesJson.isEmpty())
        return;
    const QJsonObject times = QJsonDocument::fromJson(m_changeTimesJson).object();
    // Emptying the text marks it as parsed, so later calls return at once.
    m_changeTimesJson.clear();
    for (auto it = times.begin(); it != times.end(); ++it) {
        // A time already in memory wins over the stored one: with 500 in memory and 300 in the
        // JSON, 500 stays. Names that match no attribute are skipped.
        if (auto a = attributeNamed(it.key()); a && m_changeTimes[*a] == 0)
            m_changeTimes[*a] = it.value().toInteger();
    }
}

qint64 TMBook::changeTime(Attribute attribute) const
{
    parseChangeTimes();
    return m_changeTimes[attribute];
}

QVariant TMBook::value(Attribute attribute) const
{
    if (isDeferredAttribute(attribute))
        fireFault();
    return m_values[attribute];
}

std::optional<QString> TMBook::text(Attribute attribute) const
{
    const QVariant v = value(attribute);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void TMBook::setText(Attribute attribute, const std::optional<QString> &value)
{
    Q_ASSERT(isTextAttribute(attribute));
    setValue(attribute, value ? QVariant(*value) : QVariant());
}

void TMBook::setValue(Attribute attribute, const QVariant &value)
{
    // The stored text has to be loaded before the comparison below. Otherwise clearing unread
    // notes would compare absent with absent and the edit would be lost.
    if (isDeferredAttribute(attribute))
        fireFault();
    QVariant normalized = value;
    // An absent book number becomes 0, so this attribute always holds a number.
    if (attribute == BookID)
        normalized = QVariant(value.isValid() ? value.toLongLong() : qint64(0));
    // Validity is compared as well, because an absent text and an empty one are different values.
    if (m_values[attribute] == normalized && m_values[attribute].isValid() == normalized.isValid())
        return;
    m_values[attribute] = normalized;
    if (m_context)
        m_context->noteChange(this, attribute);
    Q_EMIT changed();
}

QString TMBook::idText() const
{
    const QUuid uuid = id();
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces).toUpper();
}

QVariant TMBook::optionalText(Attribute a) const
{
    const QVariant v = value(a);
    return v.isValid() ? QVariant(v.toString()) : QVariant();
}

QVariant TMBook::timestampValue() const
{
    return m_values[Timestamp];
}

QString TMBook::description() const
{
    // The loop reads m_values directly, so the long texts must be loaded first or they would show
    // as nil.
    fireFault();
    QStringList fields;
    for (int i = 0; i < AttributeCount; ++i) {
        const QVariant &v = m_values[i];
        QString shown;
        if (!v.isValid())
            shown = QStringLiteral("nil");
        else if (i == Id)
            shown = idText();
        else if (i == Timestamp)
            shown = v.toDateTime().toString(Qt::ISODate);
        else if (i == BookID)
            shown = QString::number(v.toLongLong());
        else {
            shown = v.toString();
            // Texts of up to 80 characters stay whole; one of 81 is cut to 77 plus three dots,
            // which is 80 again.
            if (shown.size() > 80)
                shown = shown.left(77) + QStringLiteral("...");
            shown = QLatin1Char('"') + shown + QLatin1Char('"');
        }
        fields.append(QStringLiteral("    %1 = %2;").arg(QLatin1String(Names[i]), shown));
    }
    // Both texts go into a single arg() call. With two chained calls, a "%2" inside a book's text
    // could be taken for a placeholder.
    return QStringLiteral("<TMBook: %1> (entity: TMBook; data: {\n%2\n})")
        .arg(idText(), fields.join(QLatin1Char('\n')));
}
