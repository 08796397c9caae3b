#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QIODevice;

// One record of a CSV file with the line it starts on (1 for the header).
struct CsvRecord
{
    int line = 0;
    QStringList fields;
    // Set when the record could not be read to its end (a quote that never
    // closes, more fields or text than any export has); its fields are then
    // not to be trusted.
    bool broken = false;
};

// Reads comma-separated text: quoted fields with doubled quotes, line breaks
// inside quotes, CRLF, LF or CR line ends, UTF-8 with or without byte order
// mark.
namespace CsvReader {

inline constexpr qint64 DefaultMaxBytes = qint64(50) * 1024 * 1024;
// A record never holds more text or fields than these; one that does is
// broken and takes no more memory.
inline constexpr qsizetype MaxRecordChars = qsizetype(1024) * 1024;
inline constexpr int MaxFields = 1000;

// Reads records one at a time from a device, in pieces: memory stays
// bounded by the longest record, whatever the size of the file.
//
// A quoted field may span lines. When its quote never closes, or the record
// it starts grows past the limits, or (once the number of columns is known)
// it ends with another number of fields, the record is broken and ends at
// the end of its first line: the lines after it are read again as records
// of their own, so one stray quote costs one row.
class Reader
{
public:
    // `pieceBytes` is how much is read from the device at a time.
    explicit Reader(QIODevice *device, qint64 maxBytes = DefaultMaxBytes,
                    qint64 pieceBytes = qint64(64) * 1024);

    // The next record that is not a blank line; false at the end of the text
    // or when it turned out not to be CSV text (error() says why).
    bool next(CsvRecord &record);
    QString error() const { return m_error; }
    // Bytes taken from the device so far.
    qint64 bytesRead() const { return m_bytesRead; }
    // The number of fields a record has; records that span lines and end
    // with another number are taken as broken (see above).
    void setColumns(int columns) { m_columns = columns; }

private:
    enum class Outcome { Record, NeedMore, Cut };
    Outcome parse(CsvRecord &record, qsizetype &end, int &lines, bool &crossedLines) const;
    // Appends the next piece of the device to the text; false at its end.
    bool fill();
    // Moves past the end of the line the record at m_pos starts on.
    void skipFirstLine();
    void compact();

    QIODevice *m_device;
    qint64 m_maxBytes;
    qint64 m_pieceBytes;
    QByteArray m_pending; // the start of a character whose end is still to come
    QString m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_columns = 0;
    qint64 m_bytesRead = 0;
    bool m_atEnd = false;
    bool m_started = false;
    QString m_error;
};

// The records of `data`, the first being the header; or why the data is not
// CSV text (binary, not UTF-8). Read in pieces of `pieceBytes`.
std::variant<QList<CsvRecord>, QString> parse(const QByteArray &data, qint64 pieceBytes = qint64(64) * 1024);

} // namespace CsvReader

// The reading apps whose exports are understood, told apart by their header.
enum class ImportFormat { Goodreads, StoryGraph };

// What one row of an export says about a book.
struct ImportCandidate
{
    int line = 0;
    QString title;
    QString author; // as written (StoryGraph may list several)
    QString isbn13; // 13 digits, empty when unknown
    int year = 0;   // 0 when unknown
};

// The rows of an export, kept compactly: a million rows take tens of
// megabytes, not hundreds.
class ImportCandidates
{
public:
    ImportCandidates() = default;
    ImportCandidates(std::initializer_list<ImportCandidate> candidates);

    void append(const ImportCandidate &candidate);
    ImportCandidate at(qsizetype i) const;
    ImportCandidate operator[](qsizetype i) const { return at(i); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

private:
    struct Entry
    {
        int line;
        int year;
        qint64 isbn13; // 0 when unknown
        int block;
        int offset;
        int titleLength;
        int authorLength;
    };
    std::vector<Entry> m_entries;
    QList<QString> m_blocks; // the titles and authors, in blocks that never move
};

// A read export: its format, the rows that describe a book and the line
// numbers of those that could not be read.
struct CsvImport
{
    ImportFormat format = ImportFormat::Goodreads;
    ImportCandidates candidates;
    QList<int> unreadableLines;
};

// An export read as it comes: its header at once (a file that is no export
// is refused before anything else is read), then its rows, which may run on
// another thread.
class CsvExportReader
{
public:
    explicit CsvExportReader(std::unique_ptr<QIODevice> device, qint64 maxBytes = CsvReader::DefaultMaxBytes);
    ~CsvExportReader();

    // Why the file is no export, nothing when its header names one.
    std::optional<QString> readHeader();
    // The rows, calling `progress` with the bytes read so far now and then;
    // an empty error when `cancelled` became true.
    std::variant<CsvImport, QString> readRows(const std::function<void(qint64 bytes)> &progress = {},
                                              const std::atomic_bool *cancelled = nullptr);
    qint64 size() const;

private:
    struct Columns
    {
        int title = -1;
        int author = -1;
        QList<int> isbns; // in order of preference
        QList<int> years; // in order of preference
    };
    void add(const CsvRecord &record);

    std::unique_ptr<QIODevice> m_device;
    CsvReader::Reader m_reader;
    QStringList m_header;
    Columns m_columns;
    CsvImport m_import;
};

namespace CsvImportReader {

// An export is recognised by the columns it needs: a title and an author
// ("Author" for Goodreads, "Authors" for StoryGraph).
std::variant<ImportFormat, QString> formatOfHeader(const QStringList &header);

// Reads an export held in memory.
std::variant<CsvImport, QString> fromData(const QByteArray &data);

// Opens an export to read: refused without reading it when it is no regular
// file or larger than `maxBytes`, or when its header names no export.
std::variant<std::unique_ptr<CsvExportReader>, QString> open(const QByteArray &path,
                                                             qint64 maxBytes = CsvReader::DefaultMaxBytes);
// The whole of a file at once.
std::variant<CsvImport, QString> fromFile(const QString &path, qint64 maxBytes = CsvReader::DefaultMaxBytes);

// The 13-digit ISBN in a cell: digits with or without dashes, Goodreads'
// ="…" wrapping, or a 10-digit ISBN converted. Empty when there is none.
QString isbn13(const QString &cell);

} // namespace CsvImportReader
