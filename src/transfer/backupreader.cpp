/*
 * Reads a library backup, one JSON object, without building a JSON tree of the whole text.
 * JsonStream walks the bytes and checks the syntax, keeping text only for the value asked for.
 * Reader::check goes over everything first and settles whether it is a backup of a known version.
 * readBooks and readTurns then return to the start and hand out one array entry at a time, passing
 * on a reason for an unreadable entry instead of giving up. parse() strings these steps together
 * for a text in memory, and read() does so for a file.
 */
#include "transfer/backupreader.h"

#include "transfer/transferfiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <cctype>
#include <cstring>

namespace LibraryBackup {

namespace {

QString formatName()
{
    return QString::fromLatin1(FormatName);
}

QString notBackup()
{
    return QCoreApplication::translate("LibraryTransfer", "The file isn’t a Tomely library backup.");
}

// Deeper nesting than any backup has is no backup.
constexpr int MaxDepth = 32;
// The small values of the top level (format, version, date) are read whole
// up to this size.
constexpr qsizetype MaxSmallValue = 4096;

// A JSON text read from a device byte by byte through a buffer. Values are
// checked as they pass and kept only when asked for.
class JsonStream
{
public:
    explicit JsonStream(QIODevice *device)
        : m_device(device)
    {
    }

    bool failed() const { return m_failed; }

    // Gives a byte as 0 to 255, and -1 at the end. The uchar cast matters: where char is signed, a
    // UTF-8 byte such as 0xC3 would otherwise turn negative and pass for a control character or
    // the end.
    int peek()
    {
        if (m_pos >= m_buffer.size() && !refill())
            return -1;
        return uchar(m_buffer[m_pos]);
    }

    // Bytes are consumed only here, which is why keeping works for nested values too. With a limit
    // of 4096, byte 4097 is dropped and sets m_overflow, but reading and checking continue.
    int get()
    {
        const int c = peek();
        if (c >= 0) {
            ++m_pos;
            if (m_keep) {
                if (m_kept->size() < m_keepLimit)
                    m_kept->append(char(c));
                else
                    m_overflow = true;
            }
        }
        return c;
    }

    void skipSpace()
    {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
            get();
    }

    bool expect(char wanted)
    {
        skipSpace();
        if (get() == wanted)
            return true;
        return fail();
    }

    bool fail()
    {
        m_failed = true;
        return false;
    }

    // Passes one value, keeping its text in `kept` (up to `limit` bytes; past
    // them `overflow` is set and the rest only checked).
    bool value(QByteArray *kept = nullptr, qsizetype limit = 0, bool *overflow = nullptr)
    {
        skipSpace();
        m_keep = kept != nullptr;
        m_kept = kept;
        m_keepLimit = limit;
        m_overflow = false;
        if (kept)
            kept->clear();
        const bool ok = anyValue(0);
        if (overflow)
            *overflow = m_overflow;
        m_keep = false;
        m_kept = nullptr;
        return ok;
    }

    // A string's raw text between its quotes (escapes as written).
    bool key(QByteArray &raw)
    {
        skipSpace();
        QByteArray kept;
        bool overflow = false;
        m_keep = true;
        m_kept = &kept;
        m_keepLimit = MaxSmallValue;
        m_overflow = false;
        const bool ok = peek() == '"' && string();
        overflow = m_overflow;
        m_keep = false;
        m_kept = nullptr;
        if (!ok)
            return fail();
        // The kept text includes both quotes: "books" takes 7 bytes, and mid(1, 5) leaves the
        // name. A key too long to keep becomes empty and so matches no known name, while its value
        // is still checked.
        raw = overflow ? QByteArray() : kept.mid(1, kept.size() - 2);
        return true;
    }

private:
    bool refill()
    {
        if (m_failed)
            return false;
        // Only one block of up to 64 KiB is held at a time. An empty read counts as the end of the
        // text, so a read error inside a value shows up as a text that breaks off.
        m_buffer = m_device->read(qint64(64) * 1024);
        m_pos = 0;
        return !m_buffer.isEmpty();
    }

    bool anyValue(int depth)
    {
        // Bounds the recursion. The outermost value has depth 0, so depth 32 still passes and 33
        // fails. A book lies at depth 1 in check(), inside its array, but at depth 0 in
        // readArray(), so one that check() let pass doesn't fail here later.
        if (depth > MaxDepth)
            return fail();
        switch (peek()) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        get(); // {
        skipSpace();
        if (peek() == '}') {
            get();
            return true;
        }
        while (true) {
            skipSpace();
            if (peek() != '"' || !string())
                return fail();
            skipSpace();
            if (get() != ':')
                return fail();
            skipSpace();
            if (!anyValue(depth + 1))
                return false;
            skipSpace();
            const int c = get();
            if (c == '}')
                return true;
            if (c != ',')
                return fail();
        }
    }

    bool array(int depth)
    {
        get(); // [
        skipSpace();
        if (peek() == ']') {
            get();
            return true;
        }
        while (true) {
            skipSpace();
            if (!anyValue(depth + 1))
                return false;
            skipSpace();
            const int c = get();
            if (c == ']')
                return true;
            if (c != ',')
                return fail();
        }
    }

    bool string()
    {
        get(); // "
        while (true) {
            const int c = get();
            if (c < 0x20)
                return fail(); // the end of the text, or a control character
            if (c == '"')
                return true;
            if (c != '\\')
                continue;
            // The end of the text (-1) is no hex digit and matches none of the escape letters, so
            // it fails either way. A zero byte is ruled out by hand, because strchr also finds the
            // terminator of its string.
            const int escaped = get();
            if (escaped == 'u') {
                for (int k = 0; k < 4; ++k) {
                    if (!std::isxdigit(get()))
                        return fail();
                }
            } else if (!std::strchr("\"\\/bfnrt", escaped) || escaped == 0) {
                return fail();
            }
        }
    }

    bool word(const char *text)
    {
        for (const char *c = text; *c; ++c) {
            if (get() != *c)
                return fail();
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number()
    {
        const auto digits = [this] {
            bool any = false;
            while (peek() >= '0' && peek() <= '9') {
                get();
                any = true;
            }
            return any;
        };
        if (peek() == '-')
            get();
        // After a leading 0 no further digit is taken: for 012 the number ends at 0, and the
        // caller fails on the 1 where it wants a comma or a closing bracket.
        if (peek() == '0')
            get();
        else if (!digits())
            return fail();
        if (peek() == '.') {
            get();
            if (!digits())
                return fail();
        }
        if (peek() == 'e' || peek() == 'E') {
            get();
            if (peek() == '+' || peek() == '-')
                get();
            if (!digits())
                return fail();
        }
        return true;
    }

    QIODevice *m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_failed = false;
    bool m_keep = false;
    QByteArray *m_kept = nullptr;
    qsizetype m_keepLimit = 0;
    bool m_overflow = false;
};

// A small value kept as text, read as JSON.
QJsonValue smallValue(const QByteArray &text)
{
    // Wrapped in brackets because the parser wants an array or object at the root, while the value
    // may be a bare string or number. Text that doesn't parse gives an empty array, and at(0) is
    // then undefined.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]");
    return document.array().at(0);
}

// The id as a backup may carry it: any case, with or without braces, as
// `tomely ask` takes it; sync documents carry the upper-case form.
void normalizeId(QJsonObject &entry)
{
    const QString id = entry.value(QStringLiteral("_id")).toString();
    const QUuid uuid = QUuid::fromString(id);
    if (uuid.isNull())
        return;
    // Only a whole id, 36 characters or 38 with both braces, is rewritten. Other texts stay as
    // they are for the document reader to judge.
    const bool braced = id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}')) && id.size() == 38;
    if (id.size() == 36 || braced)
        entry.insert(QStringLiteral("_id"), SyncDocument::idText(uuid));
}

} // namespace

Entry entryOf(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("it is not an object");
    QJsonObject entry = document.object();
    // These members belong to server documents. The test has to stand before the placeholder
    // revision is inserted further down.
    if (entry.contains(QStringLiteral("_deleted")) || entry.contains(QStringLiteral("_rev")))
        return QStringLiteral("it is not a book of a backup");
    for (int a = TMBook::About; a < TMBook::AttributeCount; ++a) {
        const auto attribute = TMBook::Attribute(a);
        const QJsonValue text = entry.value(TMBook::attributeName(attribute));
        // A UTF-16 unit takes at most 3 bytes in UTF-8, so the cheap count rules out short texts
        // before anything is encoded: against a limit of 3000 bytes, 1000 units can't be too long.
        if (text.isString() && text.toString().size() * 3 > MaxAnswerBytes &&
            text.toString().toUtf8().size() > MaxAnswerBytes)
            return QStringLiteral("its answer “%1” is longer than an answer can be (%2 MB)")
                .arg(TMBook::attributeName(attribute))
                .arg(MaxAnswerBytes >> 20);
    }
    normalizeId(entry);
    // A backup keeps no server revision; the document reader asks for one.
    entry.insert(QStringLiteral("_rev"), QStringLiteral("backup"));
    auto row = SyncDocument::toRow(entry);
    if (const QString *reason = std::get_if<QString>(&row))
        return *reason;
    SyncRow &book = std::get<SyncRow>(row);
    // Drops the placeholder again, so that the row doesn't carry a revision no server has issued.
    book.revision.clear();
    return std::move(book);
}

Reader::Reader(QIODevice *device)
    : m_device(device)
{
}

// Passes over the text once and judges format and version only at the end, since the members may
// come in any order. m_exportedAt is set on the way, even if a later test refuses the backup.
std::optional<QString> Reader::check()
{
    m_device->seek(0);
    JsonStream json(m_device);
    QJsonValue format;
    QJsonValue version;
    bool hasBooks = false;
    if (!json.expect('{'))
        return notBackup();
    json.skipSpace();
    if (json.peek() == '}')
        return notBackup();
    while (true) {
        QByteArray key;
        if (!json.key(key) || !json.expect(':'))
            return notBackup();
        json.skipSpace();
        if (key == "books") {
            if (json.peek() != '[')
                return notBackup();
            hasBooks = true;
            if (!json.value())
                return notBackup();
        } else {
            QByteArray text;
            bool overflow = false;
            if (!json.value(&text, MaxSmallValue, &overflow))
                return notBackup();
            // A value over 4096 bytes counts as null. Members with unknown names may be that long,
            // since their value isn't used.
            const QJsonValue value = overflow ? QJsonValue() : smallValue(text);
            if (key == "format")
                format = value;
            else if (key == "version")
                version = value;
            else if (key == "exportedAt")
                m_exportedAt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        }
        json.skipSpace();
        const int c = json.get();
        if (c == '}')
            break;
        if (c != ',')
            return notBackup();
    }
    json.skipSpace();
    if (json.peek() != -1 || json.failed())
        return notBackup();
    // Format before version, so that some other JSON file with a high version number isn't taken
    // for a newer backup.
    if (format.toString() != formatName())
        return notBackup();
    // Only whole numbers from 1 up that fit an int pass. For 1.5 or 1e10 toInt() falls back to 0,
    // which differs from the double; 0 and -1 fail the last comparison.
    if (!version.isDouble() || version.toDouble() != double(version.toInt()) || version.toInt() < 1)
        return notBackup();
    if (version.toInt() > Version)
        return QCoreApplication::translate(
            "LibraryTransfer",
            "The backup was made by a newer version of Tomely; update the app to restore it.");
    if (!hasBooks)
        return notBackup();
    return std::nullopt;
}

bool Reader::readBooks(const std::function<bool(int position, Entry entry)> &take)
{
    int position = 0;
    return readArray("books", [&](const QByteArray &text, bool overflow) {
        // Counts from 1 and includes the entries that can't be read, so a reported position is the
        // entry's place in the array.
        ++position;
        Entry entry =
            overflow
                ? Entry(QStringLiteral("it is larger than a book can be (%1 MB)").arg(MaxEntryBytes >> 20))
                : entryOf(text);
        return take(position, std::move(entry));
    });
}

bool Reader::readTurns(const std::function<bool(std::variant<Turn, QString> entry)> &take)
{
    return readArray("turns", [&](const QByteArray &text, bool overflow) {
        if (overflow)
            return take(QStringLiteral("it is larger than a turn can be"));
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        if (!doc.isObject())
            return take(QStringLiteral("it is not an object"));
        return take(TurnDocument::toTurn(doc.object()));
    });
}

// Walks the top-level object and gives each entry of the array `name` to `take`, checking the
// other members without keeping them. True also comes back when the array is missing (`take` is
// then not called) or when `take` stopped the walk, which leaves the rest unread. A name that
// occurs twice is read both times, as the walk goes on to the closing brace.
bool Reader::readArray(const QByteArray &name,
                       const std::function<bool(const QByteArray &text, bool overflow)> &take)
{
    if (!m_device->seek(0))
        return false;
    JsonStream json(m_device);
    if (!json.expect('{'))
        return false;
    while (true) {
        QByteArray key;
        if (!json.key(key) || !json.expect(':'))
            return false;
        json.skipSpace();
        if (key != name) {
            if (!json.value())
                return false;
        } else {
            if (json.peek() != '[')
                return false;
            json.get(); // [
            json.skipSpace();
            if (json.peek() == ']') {
                json.get();
            } else {
                QByteArray text;
                while (true) {
                    bool overflow = false;
                    if (!json.value(&text, MaxEntryBytes, &overflow))
                        return false;
                    if (!take(text, overflow))
                        return true;
                    text.clear();
                    json.skipSpace();
                    const int c = json.get();
                    if (c == ']')
                        break;
                    if (c != ',')
                        return false;
                }
            }
        }
        json.skipSpace();
        const int c = json.get();
        if (c == '}')
            return true;
        if (c != ',')
            return false;
    }
}

std::variant<Contents, QString> parse(const QByteArray &data)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    Reader reader(&buffer);
    if (auto error = reader.check())
        return *error;
    Contents contents;
    contents.exportedAt = reader.exportedAt();
    // The result isn't looked at because check() has already walked the same bytes to the end. An
    // unreadable book is noted with its position and the walk goes on, so one bad entry doesn't
    // cost the others.
    reader.readBooks([&contents](int position, Entry entry) {
        if (const QString *reason = std::get_if<QString>(&entry))
            contents.unreadableEntries.append({position, *reason});
        else
            contents.rows.append(std::get<SyncRow>(std::move(entry)));
        return true;
    });
    reader.readTurns([&contents](std::variant<Turn, QString> entry) {
        if (Turn *turn = std::get_if<Turn>(&entry))
            contents.turns.append(std::move(*turn));
        return true;
    });
    return contents;
}

std::variant<Contents, QString> read(const QString &path)
{
    QFile file;
    if (auto error = TransferFiles::openToRead(QFile::encodeName(path), file))
        return *error;
    // Refuses by size before the content is read, since parse() needs the whole text in memory.
    if (file.size() > MaxBytes)
        return QCoreApplication::translate("LibraryTransfer",
                                           "The file “%1” is too large to be a Tomely library backup.")
            .arg(TransferFiles::shownName(QFile::encodeName(path)));
    return parse(file.read(MaxBytes + 1));
}

} // namespace LibraryBackup
