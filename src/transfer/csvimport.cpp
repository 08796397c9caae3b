/*
 * Turns a Goodreads or StoryGraph CSV export into a CsvImport. CsvReader::Reader pulls bytes from
 * a device in pieces, decodes them into a text buffer and cuts records from it; CsvExportReader
 * reads the first record as the header, finds its columns by name and turns each later record into
 * a candidate or an unreadable line number. ImportCandidates packs the texts of those candidates
 * into shared blocks. readHeader() must succeed before readRows() is called, because the rows are
 * read by the column positions it finds. Errors travel as translated strings, and one found while
 * reading rows replaces the whole result.
 */
#include "transfer/csvimport.h"

#include "transfer/transferfiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

namespace {

// Bytes taken from the device at a time.
constexpr qint64 PieceBytes = qint64(64) * 1024;
// Text already read is dropped once this much has gathered before the
// record being read.
constexpr qsizetype CompactChars = qsizetype(256) * 1024;
// Candidates' texts are kept in blocks of this many characters.
constexpr qsizetype BlockChars = qsizetype(64) * 1024;

// Looks at one character, so callers pair a CR with the LF after it themselves; otherwise a CRLF
// would count as two lines.
bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

QString notCsvText()
{
    return QCoreApplication::translate("CsvImport", "The file is not a CSV text file.");
}

QString notUtf8()
{
    return QCoreApplication::translate("CsvImport",
                                       "The file is not UTF-8 text, so it can’t be read as CSV.");
}

QString tooLarge(const QString &name, qint64 maxBytes)
{
    return QCoreApplication::translate("CsvImport", "The file “%1” is too large to import (more than %2 MB).")
        .arg(name)
        .arg(maxBytes / (qint64(1024) * 1024));
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that goes on
// in the next piece.
qsizetype unfinishedTail(QByteArrayView bytes)
{
    // Looks back at most three bytes for a lead byte and compares the length it announces with the
    // bytes present. A piece ending in E2 80 gives 2, since E2 announces three bytes; with E2 80
    // 99 nothing is missing and the result is 0. Malformed endings also give 0 or are held back,
    // and the decoder judges them.
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto c = uchar(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

namespace CsvReader {

Reader::Reader(QIODevice *device, qint64 maxBytes, qint64 pieceBytes)
    : m_device(device)
    , m_maxBytes(maxBytes)
    , m_pieceBytes(pieceBytes)
{
}

bool Reader::fill()
{
    // Both the end and an error are final: once either is set, the device is not read again.
    if (m_atEnd || !m_error.isEmpty())
        return false;
    QByteArray piece = m_pending + m_device->read(m_pieceBytes);
    m_pending.clear();
    const qsizetype fresh = piece.size();
    // The end is noticed when neither held-back bytes nor new ones are there, so it takes one more
    // call after the last piece. Until then parse() treats the text as unfinished.
    if (fresh == 0) {
        m_atEnd = true;
        return false;
    }
    m_bytesRead = m_device->pos();
    // Counts what was really read, so the limit also holds for a device whose size was not checked
    // beforehand.
    if (m_bytesRead > m_maxBytes) {
        m_error = tooLarge(QString(), m_maxBytes);
        return false;
    }
    QByteArrayView bytes(piece);
    if (!m_started) {
        // Returns true although no text was added, so callers must be ready to call again. With
        // pieces of one byte, the first two calls end here and the third has the three bytes to
        // compare.
        if (bytes.size() < 3 && !m_device->atEnd()) {
            m_pending = piece; // too little to tell a byte order mark
            return true;
        }
        m_started = true;
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes = bytes.sliced(3);
    }
    // Text never holds NUL bytes; spreadsheets and archives do.
    if (bytes.contains('\0')) {
        m_error = notCsvText();
        return false;
    }
    // In the last piece nothing is held back: a character cut off by the end of the file goes to
    // the decoder, which reports it as an error. In earlier pieces the tail has to be held back,
    // because a stateless decoder would reject a character that merely straddles two pieces.
    const bool last = m_device->atEnd();
    const qsizetype tail = last ? 0 : unfinishedTail(bytes);
    if (tail) {
        m_pending = bytes.last(tail).toByteArray();
        bytes.chop(tail);
    }
    // A byte order mark inside the text is a character like any other: only
    // the file's first one was taken off.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    m_text += decoder.decode(bytes);
    if (decoder.hasError()) {
        m_error = notUtf8();
        return false;
    }
    return true;
}

void Reader::compact()
{
    // Removing text shifts all that follows it, so this waits for a large amount instead of
    // running after each record. It may run only between records, since parse() hands back `end`
    // as an index into m_text.
    if (m_pos < CompactChars)
        return;
    m_text.remove(0, m_pos);
    m_pos = 0;
}

// One record at m_pos: NeedMore when the text read so far ends inside it,
// Cut when it is broken (see the class) and ends at the end of its first line.
Reader::Outcome Reader::parse(CsvRecord &record, qsizetype &end, int &lines, bool &crossedLines) const
{
    // Each call starts over at m_pos with an emptied record, so next() can simply repeat it after
    // NeedMore. Once m_atEnd is set NeedMore is no longer returned, which is what ends the loop in
    // next().
    const QString &text = m_text;
    const qsizetype n = text.size();
    const qsizetype from = m_pos;
    const bool atEnd = m_atEnd;
    qsizetype i = from;
    lines = 0;
    crossedLines = false;
    record.fields.clear();
    record.broken = false;
    bool tooManyFields = false;
    // Counts characters of the source text, including quotes and separators, from the start of the
    // record.
    const auto tooLong = [&] { return i - from > MaxRecordChars; };

    while (true) {
        if (tooLong())
            return Outcome::Cut; // a line of separators only
        QString field;
        // Fields past the limit are still scanned to find where the record ends, but their text is
        // not stored; the record is then cut below.
        const bool keep = record.fields.size() < MaxFields;
        if (i < n && text[i] == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                if (tooLong())
                    return Outcome::Cut;
                const QChar c = text[i];
                if (c == QLatin1Char('"')) {
                    // A quote at the edge of the text may close the field or be the first of a
                    // doubled pair; the next character decides.
                    if (i + 1 >= n && !atEnd)
                        return Outcome::NeedMore;
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        if (keep)
                            field += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                // Any line end inside quotes is stored as one LF and counted once, so that m_line
                // keeps matching the file.
                if (isLineEnd(c)) {
                    if (c == QLatin1Char('\r') && i + 1 >= n && !atEnd)
                        return Outcome::NeedMore;
                    if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                        ++i;
                    ++i;
                    ++lines;
                    crossedLines = true;
                    if (keep)
                        field += QLatin1Char('\n');
                    continue;
                }
                if (keep)
                    field += c;
                ++i;
            }
            // At the end of the text an open quote can no longer close, so the record is cut and
            // its later lines get read on their own.
            if (!closed)
                return atEnd ? Outcome::Cut : Outcome::NeedMore;
        }
        // Unquoted text, or whatever follows a closing quote, runs to the
        // next separator.
        while (i < n && text[i] != QLatin1Char(',') && !isLineEnd(text[i])) {
            if (tooLong())
                return Outcome::Cut;
            if (keep)
                field += text[i];
            ++i;
        }
        // The field might go on in the next piece, so reaching the edge of the text ends it only
        // at the end of the file.
        if (i >= n && !atEnd)
            return Outcome::NeedMore;
        if (keep)
            record.fields.append(field);
        else
            tooManyFields = true;
        if (i >= n)
            break;
        if (text[i] == QLatin1Char(',')) {
            ++i;
            // A comma as the very last character is followed by one empty field: "a," has two.
            if (i >= n) {
                if (!atEnd)
                    return Outcome::NeedMore;
                record.fields.append(QString());
                break;
            }
            continue;
        }
        if (text[i] == QLatin1Char('\r')) {
            if (i + 1 >= n && !atEnd)
                return Outcome::NeedMore;
            if (i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
        }
        ++i;
        ++lines;
        break;
    }
    end = i;
    if (tooManyFields)
        return Outcome::Cut;
    if (crossedLines && m_columns > 0 && record.fields.size() != m_columns)
        return Outcome::Cut;
    return Outcome::Record;
}

void Reader::skipFirstLine()
{
    // m_pos still stands at the start of the cut record, because parse() does not move it.
    while (true) {
        const qsizetype n = m_text.size();
        qsizetype i = m_pos;
        while (i < n && !isLineEnd(m_text[i]))
            ++i;
        if (i < n) {
            if (m_text[i] == QLatin1Char('\r')) {
                // After more text arrives the scan repeats from m_pos. If none comes, the CR alone
                // ends the line.
                if (i + 1 >= n && fill())
                    continue; // is the next character a line feed?
                if (i + 1 < m_text.size() && m_text[i + 1] == QLatin1Char('\n'))
                    ++i;
            }
            m_pos = i + 1;
            ++m_line;
            return;
        }
        // The line goes on past what was read: drop it and read on.
        m_text.clear();
        m_pos = 0;
        if (!fill())
            return;
    }
}

bool Reader::next(CsvRecord &record)
{
    // A broken record also returns true, so callers must look at `broken`; after false, error()
    // tells a failure from the end.
    while (m_error.isEmpty()) {
        compact();
        if (m_pos >= m_text.size() && !fill()) {
            if (m_pos >= m_text.size())
                return false;
        }
        qsizetype end = 0;
        int lines = 0;
        bool crossed = false;
        Outcome outcome = parse(record, end, lines, crossed);
        while (outcome == Outcome::NeedMore) {
            // fill() also returns false at the end of the file, where parsing once more settles
            // the unfinished record. Only a failure stops here.
            if (!fill() && !m_atEnd)
                return false; // not text
            outcome = parse(record, end, lines, crossed);
        }
        // Taken before m_line moves on, so a record that spans lines carries the number of its
        // first.
        record.line = m_line;
        if (outcome == Outcome::Cut) {
            record.fields.clear();
            record.broken = true;
            skipFirstLine();
            return m_error.isEmpty();
        }
        m_pos = end;
        m_line += lines;
        // Blank lines are skipped after m_line has counted them, so the numbers reported later
        // still match the file.
        const bool blank = record.fields.size() == 1 && record.fields.first().isEmpty();
        if (!blank)
            return true;
    }
    return false;
}

std::variant<QList<CsvRecord>, QString> parse(const QByteArray &data, qint64 pieceBytes)
{
    // QBuffer wants a pointer to a modifiable array and works on it in place, so this copy must
    // outlive the reader.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    Reader reader(&buffer, std::numeric_limits<qint64>::max(), pieceBytes);
    QList<CsvRecord> records;
    CsvRecord record;
    while (reader.next(record))
        records.append(record);
    if (!reader.error().isEmpty())
        return reader.error();
    return records;
}

} // namespace CsvReader

ImportCandidates::ImportCandidates(std::initializer_list<ImportCandidate> candidates)
{
    for (const ImportCandidate &candidate : candidates)
        append(candidate);
}

void ImportCandidates::append(const ImportCandidate &candidate)
{
    const qsizetype length = candidate.title.size() + candidate.author.size();
    // Starts a new block when the texts no longer fit. A pair longer than BlockChars gets a block
    // of its own length: 70000 characters reserve 70000, and the next row opens another block. The
    // space is reserved up front, so a block does not reallocate as it fills.
    if (m_blocks.isEmpty() || m_blocks.last().size() + length > qMax(BlockChars, length)) {
        m_blocks.append(QString());
        m_blocks.last().reserve(qMax(BlockChars, length));
    }
    QString &block = m_blocks.last();
    // The offset is the block's size before the texts are added, so this must come before the two
    // appends below. Title and author are joined without a separator; at() splits them by their
    // lengths and relies on this order.
    Entry entry{candidate.line,
                candidate.year,
                candidate.isbn13.isEmpty() ? 0 : candidate.isbn13.toLongLong(),
                int(m_blocks.size() - 1),
                int(block.size()),
                int(candidate.title.size()),
                int(candidate.author.size())};
    block += candidate.title;
    block += candidate.author;
    m_entries.push_back(entry);
}

ImportCandidate ImportCandidates::at(qsizetype i) const
{
    // `i` must be below size(); it is not checked.
    const Entry &entry = m_entries[size_t(i)];
    const QString &block = m_blocks[entry.block];
    ImportCandidate candidate;
    candidate.line = entry.line;
    candidate.year = entry.year;
    candidate.title = block.mid(entry.offset, entry.titleLength);
    candidate.author = block.mid(entry.offset + entry.titleLength, entry.authorLength);
    // Padding to 13 digits restores leading zeros lost when the ISBN was stored as a number.
    if (entry.isbn13)
        candidate.isbn13 = QStringLiteral("%1").arg(entry.isbn13, 13, 10, QLatin1Char('0'));
    return candidate;
}

namespace {

QStringList trimmed(QStringList list)
{
    for (QString &s : list)
        s = s.trimmed();
    return list;
}

int yearOf(const QString &cell)
{
    // Accepts whole numbers from 1 to 9999; an empty cell, "-800" or "2003.0" gives 0, the mark
    // for unknown.
    bool ok = false;
    const int year = cell.trimmed().toInt(&ok);
    return ok && year > 0 && year < 10000 ? year : 0;
}

QString emptyFile()
{
    return QCoreApplication::translate("CsvImport", "The file is empty.");
}

} // namespace

// The reader keeps a plain pointer to the device, so m_device must be declared before m_reader: it
// is then set first and destroyed last.
CsvExportReader::CsvExportReader(std::unique_ptr<QIODevice> device, qint64 maxBytes)
    : m_device(std::move(device))
    , m_reader(m_device.get(), maxBytes)
{
}

// Defined here because the header only declares QIODevice, and unique_ptr needs the complete type
// to delete it.
CsvExportReader::~CsvExportReader() = default;

qint64 CsvExportReader::size() const
{
    return m_device->size();
}

std::optional<QString> CsvExportReader::readHeader()
{
    CsvRecord header;
    if (!m_reader.next(header))
        return m_reader.error().isEmpty() ? emptyFile() : m_reader.error();
    if (header.broken)
        return QCoreApplication::translate("CsvImport",
                                           "The file isn’t a Goodreads or StoryGraph export: its "
                                           "first line can’t be read.");
    // Trimming changes the names but not their number, which add() compares with each row.
    m_header = trimmed(header.fields);
    const auto format = CsvImportReader::formatOfHeader(m_header);
    if (const QString *error = std::get_if<QString>(&format))
        return *error;
    m_import.format = std::get<ImportFormat>(format);
    // Gives -1 for a missing column. Title and author are certain to be found, since
    // formatOfHeader() has just required them.
    const auto at = [this](const char *name) { return int(m_header.indexOf(QLatin1String(name))); };
    m_columns.title = at("Title");
    if (m_import.format == ImportFormat::Goodreads) {
        m_columns.author = at("Author");
        m_columns.isbns = {at("ISBN13"), at("ISBN")};
        m_columns.years = {at("Original Publication Year"), at("Year Published")};
    } else {
        m_columns.author = at("Authors");
        m_columns.isbns = {at("ISBN/UID")};
    }
    // Leaves just the columns this export has, still in order of preference, so add() can try them
    // in turn.
    m_columns.isbns.removeAll(-1);
    m_columns.years.removeAll(-1);
    // Set only now, as the number of columns is unknown while the header itself is read.
    m_reader.setColumns(int(m_header.size()));
    return std::nullopt;
}

void CsvExportReader::add(const CsvRecord &record)
{
    // A row with another number of fields than the header has lost its
    // quoting somewhere; its cells cannot be told apart.
    if (record.broken || record.fields.size() != m_header.size()) {
        m_import.unreadableLines.append(record.line);
        return;
    }
    ImportCandidate candidate;
    candidate.line = record.line;
    // simplified() also turns line breaks kept from quoted fields into single spaces.
    candidate.title = record.fields.value(m_columns.title).simplified();
    candidate.author = record.fields.value(m_columns.author).simplified();
    // A title is required, while an empty author is accepted.
    if (candidate.title.isEmpty()) {
        m_import.unreadableLines.append(record.line);
        return;
    }
    // The first cell that yields an ISBN wins: an ISBN13 cell holding ="" gives nothing, so the
    // ISBN column is tried next.
    for (int column : std::as_const(m_columns.isbns)) {
        candidate.isbn13 = CsvImportReader::isbn13(record.fields.value(column));
        if (!candidate.isbn13.isEmpty())
            break;
    }
    for (int column : std::as_const(m_columns.years)) {
        candidate.year = yearOf(record.fields.value(column));
        if (candidate.year)
            break;
    }
    m_import.candidates.append(candidate);
}

std::variant<CsvImport, QString> CsvExportReader::readRows(const std::function<void(qint64 bytes)> &progress,
                                                           const std::atomic_bool *cancelled)
{
    CsvRecord record;
    qint64 reported = 0;
    while (m_reader.next(record)) {
        add(record);
        // Checked after each row. The flag guards no other data, so relaxed ordering is enough.
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return QString();
        // Bytes advance by whole pieces, not by rows, so most rows report nothing.
        if (progress && m_reader.bytesRead() - reported >= PieceBytes) {
            reported = m_reader.bytesRead();
            progress(reported);
        }
    }
    if (!m_reader.error().isEmpty())
        return m_reader.error();
    if (progress)
        progress(m_reader.bytesRead());
    // Moves the result out, so the rows can be read once per reader.
    return std::move(m_import);
}

namespace CsvImportReader {

std::variant<ImportFormat, QString> formatOfHeader(const QStringList &header)
{
    // Trims again because callers may pass a header as it stands. Names must match whole and in
    // case, so "Authors" does not count as "Author"; a header with both is taken as Goodreads.
    const QStringList h = trimmed(header);
    const auto has = [&](const char *name) { return h.contains(QLatin1String(name)); };
    if (has("Title") && has("Author"))
        return ImportFormat::Goodreads;
    if (has("Title") && has("Authors"))
        return ImportFormat::StoryGraph;
    return QCoreApplication::translate(
        "CsvImport", "The file isn’t a Goodreads or StoryGraph export: its first line doesn’t name the "
                     "columns of either.");
}

QString isbn13(const QString &cell)
{
    QString digits;
    for (const QChar c : cell) {
        // An X is let through at any place here, and isDigit() accepts digits of other scripts;
        // allDigits() below narrows this to 0 to 9.
        if (c.isDigit() || c == QLatin1Char('X') || c == QLatin1Char('x'))
            digits += c.toUpper();
        else if (c != QLatin1Char('-') && c != QLatin1Char(' ') && c != QLatin1Char('=') &&
                 c != QLatin1Char('"'))
            return {}; // some other identifier, not an ISBN
        if (digits.size() > 13)
            return {};
    }
    const auto allDigits = [](QStringView s) {
        for (const QChar c : s) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        return true;
    };
    if (digits.size() == 13 && allDigits(digits))
        return digits;
    // The old check character is dropped and a new one computed over 978 and the first nine
    // digits, with weights 1 and 3 in turn. For 0306406152 the sum is 93, so the digit is 10 - 3 =
    // 7 and the result 9780306406157. The outer % 10 turns a 10 into 0 when the sum ends in 0.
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

namespace {

std::variant<CsvImport, QString> readWhole(std::unique_ptr<QIODevice> device, qint64 maxBytes)
{
    CsvExportReader reader(std::move(device), maxBytes);
    if (auto error = reader.readHeader())
        return *error;
    return reader.readRows();
}

} // namespace

std::variant<CsvImport, QString> fromData(const QByteArray &data)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    // Data already in memory needs no size limit, so the largest value is passed.
    return readWhole(std::move(buffer), std::numeric_limits<qint64>::max());
}

std::variant<std::unique_ptr<CsvExportReader>, QString> open(const QByteArray &path, qint64 maxBytes)
{
    auto file = std::make_unique<QFile>();
    if (auto error = TransferFiles::openToRead(path, *file))
        return *error;
    // Refuses by size before any byte is read; the reader gets the same limit for what it then
    // reads.
    if (file->size() > maxBytes)
        return tooLarge(TransferFiles::shownName(path), maxBytes);
    auto reader = std::make_unique<CsvExportReader>(std::move(file), maxBytes);
    // The header is consumed here, so the caller gets a reader that is ready for readRows().
    if (auto error = reader->readHeader())
        return *error;
    return reader;
}

std::variant<CsvImport, QString> fromFile(const QString &path, qint64 maxBytes)
{
    auto opened = open(QFile::encodeName(path), maxBytes);
    if (const QString *error = std::get_if<QString>(&opened))
        return *error;
    return std::get<std::unique_ptr<CsvExportReader>>(opened)->readRows();
}

} // namespace CsvImportReader
