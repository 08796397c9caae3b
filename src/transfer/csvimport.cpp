#include "transfer/csvimport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

QString decodeText(const QByteArray &data, QString *error)
{
    QByteArrayView bytes(data);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // Text never holds NUL bytes; spreadsheets and archives do.
    if (bytes.contains('\0')) {
        *error = QCoreApplication::translate("CsvImport", "The file is not a CSV text file.");
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        *error = QCoreApplication::translate("CsvImport",
                                             "The file is not UTF-8 text, so it can’t be read as CSV.");
        return {};
    }
    return text;
}

} // namespace

namespace CsvReader {

std::variant<QList<CsvRecord>, QString> parse(const QByteArray &data)
{
    QString error;
    const QString text = decodeText(data, &error);
    if (!error.isEmpty())
        return error;

    QList<CsvRecord> records;
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    const auto isLineEnd = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    // Consumes one line end at i (CRLF, LF or a lone CR).
    const auto skipLineEnd = [&] {
        if (text[i] == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
        ++line;
    };

    while (i < n) {
        CsvRecord record;
        record.line = line;
        bool recordDone = false;
        while (!recordDone) {
            QString field;
            if (i < n && text[i] == QLatin1Char('"')) {
                ++i;
                bool closed = false;
                while (i < n) {
                    const QChar c = text[i];
                    if (c == QLatin1Char('"')) {
                        if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                            field += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (isLineEnd(c)) {
                        field += QLatin1Char('\n');
                        skipLineEnd();
                        continue;
                    }
                    field += c;
                    ++i;
                }
                if (!closed)
                    record.broken = true;
            }
            // Unquoted text, or whatever follows a closing quote, runs to the
            // next separator.
            while (i < n && text[i] != QLatin1Char(',') && !isLineEnd(text[i]))
                field += text[i++];
            record.fields.append(field);
            if (i >= n) {
                recordDone = true;
            } else if (text[i] == QLatin1Char(',')) {
                ++i;
                if (i >= n) {
                    record.fields.append(QString());
                    recordDone = true;
                }
            } else {
                skipLineEnd();
                recordDone = true;
            }
        }
        const bool blank = record.fields.size() == 1 && record.fields.first().isEmpty() && !record.broken;
        if (!blank)
            records.append(std::move(record));
    }
    return records;
}

std::variant<QList<CsvRecord>, QString> readFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QCoreApplication::translate("CsvImport", "The file “%1” doesn’t exist.").arg(info.fileName());
    if (info.size() > maxBytes) {
        return QCoreApplication::translate("CsvImport",
                                           "The file “%1” is too large to import (more than %2 MB).")
            .arg(info.fileName())
            .arg(maxBytes / (1024 * 1024));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("CsvImport", "The file “%1” couldn’t be opened: %2")
            .arg(info.fileName(), file.errorString());
    // Read at most one byte past the limit: the file may have grown meanwhile.
    const QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes) {
        return QCoreApplication::translate("CsvImport",
                                           "The file “%1” is too large to import (more than %2 MB).")
            .arg(info.fileName())
            .arg(maxBytes / (1024 * 1024));
    }
    return parse(data);
}

} // namespace CsvReader

namespace CsvImportReader {

namespace {

struct Columns
{
    int title = -1;
    int author = -1;
    QList<int> isbns; // in order of preference
    QList<int> years; // in order of preference
};

Columns columnsOf(ImportFormat format, const QStringList &header)
{
    const auto at = [&](const char *name) { return int(header.indexOf(QLatin1String(name))); };
    Columns c;
    c.title = at("Title");
    if (format == ImportFormat::Goodreads) {
        c.author = at("Author");
        c.isbns = {at("ISBN13"), at("ISBN")};
        c.years = {at("Original Publication Year"), at("Year Published")};
    } else {
        c.author = at("Authors");
        c.isbns = {at("ISBN/UID")};
    }
    c.isbns.removeAll(-1);
    c.years.removeAll(-1);
    return c;
}

QStringList trimmed(QStringList list)
{
    for (QString &s : list)
        s = s.trimmed();
    return list;
}

int yearOf(const QString &cell)
{
    bool ok = false;
    const int year = cell.trimmed().toInt(&ok);
    return ok && year > 0 && year < 10000 ? year : 0;
}

} // namespace

std::variant<ImportFormat, QString> formatOfHeader(const QStringList &header)
{
    const QStringList h = trimmed(header);
    const auto has = [&](const char *name) { return h.contains(QLatin1String(name)); };
    if (has("Book Id") && has("Title") && has("Author"))
        return ImportFormat::Goodreads;
    if (has("Title") && has("Authors") && has("ISBN/UID"))
        return ImportFormat::StoryGraph;
    return QCoreApplication::translate(
        "CsvImport", "The file isn’t a Goodreads or StoryGraph export: its first line doesn’t name the "
                     "columns of either.");
}

QString isbn13(const QString &cell)
{
    QString digits;
    for (const QChar c : cell) {
        if (c.isDigit() || c == QLatin1Char('X') || c == QLatin1Char('x'))
            digits += c.toUpper();
        else if (c != QLatin1Char('-') && c != QLatin1Char(' ') && c != QLatin1Char('=') &&
                 c != QLatin1Char('"'))
            return {}; // some other identifier, not an ISBN
    }
    const auto allDigits = [](QStringView s) {
        for (const QChar c : s) {
            if (!c.isDigit())
                return false;
        }
        return true;
    };
    if (digits.size() == 13 && allDigits(digits))
        return digits;
    if (digits.size() == 10 && allDigits(QStringView(digits).first(9))) {
        QString result = QStringLiteral("978") + digits.first(9);
        int sum = 0;
        for (int k = 0; k < 12; ++k)
            sum += result[k].digitValue() * (k % 2 ? 3 : 1);
        result += QChar(u'0' + (10 - sum % 10) % 10);
        return result;
    }
    return {};
}

std::variant<CsvImport, QString> fromRecords(const QList<CsvRecord> &records)
{
    if (records.isEmpty())
        return QCoreApplication::translate("CsvImport", "The file is empty.");
    const QStringList header = trimmed(records.first().fields);
    const auto format = formatOfHeader(header);
    if (const QString *error = std::get_if<QString>(&format))
        return *error;

    CsvImport result;
    result.format = std::get<ImportFormat>(format);
    const Columns columns = columnsOf(result.format, header);
    for (qsizetype r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records[r];
        // A row with another number of fields than the header has lost its
        // quoting somewhere; its cells cannot be told apart.
        if (record.broken || record.fields.size() != header.size()) {
            result.unreadableLines.append(record.line);
            continue;
        }
        ImportCandidate candidate;
        candidate.line = record.line;
        candidate.title = record.fields.value(columns.title).simplified();
        candidate.author = record.fields.value(columns.author).simplified();
        if (candidate.title.isEmpty()) {
            result.unreadableLines.append(record.line);
            continue;
        }
        for (int column : columns.isbns) {
            candidate.isbn13 = isbn13(record.fields.value(column));
            if (!candidate.isbn13.isEmpty())
                break;
        }
        for (int column : columns.years) {
            candidate.year = yearOf(record.fields.value(column));
            if (candidate.year)
                break;
        }
        result.candidates.append(candidate);
    }
    return result;
}

std::variant<CsvImport, QString> fromData(const QByteArray &data)
{
    auto records = CsvReader::parse(data);
    if (const QString *error = std::get_if<QString>(&records))
        return *error;
    return fromRecords(std::get<QList<CsvRecord>>(records));
}

std::variant<CsvImport, QString> fromFile(const QString &path, qint64 maxBytes)
{
    auto records = CsvReader::readFile(path, maxBytes);
    if (const QString *error = std::get_if<QString>(&records))
        return *error;
    return fromRecords(std::get<QList<CsvRecord>>(records));
}

} // namespace CsvImportReader
