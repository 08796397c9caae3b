#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

// One record of a CSV file with the line it starts on (1 for the header).
struct CsvRecord
{
    int line = 0;
    QStringList fields;
    // Set when the record could not be read to its end (a quote that never
    // closes); its fields are then not to be trusted.
    bool broken = false;
};

// Reads comma-separated text: quoted fields with doubled quotes, line breaks
// inside quotes, CRLF or LF line ends, UTF-8 with or without byte order mark.
namespace CsvReader {

inline constexpr qint64 DefaultMaxBytes = 50 * 1024 * 1024;

// The records of `data`, the first being the header; or why the data is not
// CSV text (binary, not UTF-8).
std::variant<QList<CsvRecord>, QString> parse(const QByteArray &data);

// The same for a file, refused without reading it when larger than `maxBytes`.
std::variant<QList<CsvRecord>, QString> readFile(const QString &path, qint64 maxBytes = DefaultMaxBytes);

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

// A read export: its format, the rows that describe a book and the line
// numbers of those that could not be read.
struct CsvImport
{
    ImportFormat format = ImportFormat::Goodreads;
    QList<ImportCandidate> candidates;
    QList<int> unreadableLines;
};

namespace CsvImportReader {

std::variant<ImportFormat, QString> formatOfHeader(const QStringList &header);

// Reads an export already split into records.
std::variant<CsvImport, QString> fromRecords(const QList<CsvRecord> &records);
std::variant<CsvImport, QString> fromData(const QByteArray &data);
std::variant<CsvImport, QString> fromFile(const QString &path, qint64 maxBytes = CsvReader::DefaultMaxBytes);

// The 13-digit ISBN in a cell: digits with or without dashes, Goodreads'
// ="…" wrapping, or a 10-digit ISBN converted. Empty when there is none.
QString isbn13(const QString &cell);

} // namespace CsvImportReader
