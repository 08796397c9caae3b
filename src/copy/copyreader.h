#pragma once

#include "copy/copytext.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <variant>

// Why a file is not read: the reader's own words, saying what to do.
struct CopyRefusal
{
    QString reason;
};

using CopyReadResult = std::variant<CopyText, CopyRefusal>;

// Reads a reader's own copy of a book (EPUB 2 and 3, PDF, plain text) into
// chapters and paragraphs. Nothing is written anywhere; the file is opened
// read-only. Every limit below bounds the time and memory that a hostile or
// damaged file can take.
namespace CopyReader {

inline constexpr qint64 MaxFileBytes = 200LL * 1024 * 1024;
// An EPUB's parts as they are unpacked: one document, and all together (a
// small archive that claims or unpacks to more is refused as damaged).
inline constexpr qint64 MaxEntryBytes = 48LL * 1024 * 1024;
inline constexpr qint64 MaxUnpackedBytes = 400LL * 1024 * 1024;
inline constexpr int MaxSpineItems = 5000;
// Elements nested deeper than this contribute no text (and are not walked).
inline constexpr int MaxDepth = 256;

// The format of a file by its first bytes and, failing that, its name:
// "epub", "pdf", "text", or empty.
QString formatOf(const QString &path);

// Reads the file; `cancelled`, when given and set, stops the reading (the
// result is then a refusal whose reason is empty).
CopyReadResult read(const QString &path, const std::atomic<bool> *cancelled = nullptr);

// The parts, for the tests and the fuzz target: an EPUB from its archive's
// bytes, plain text from its bytes, and the text of one XHTML document.
CopyReadResult readEpubData(const QByteArray &zip, const std::atomic<bool> *cancelled = nullptr);
CopyReadResult readTextData(const QByteArray &bytes);
CopyReadResult readPdfData(const QByteArray &bytes, const std::atomic<bool> *cancelled = nullptr);
struct XhtmlText
{
    QString heading; // the first h1 to h3, for a chapter the table of contents does not name
    QStringList paragraphs;
};
XhtmlText xhtmlText(const QByteArray &document);

} // namespace CopyReader
