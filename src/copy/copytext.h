#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The text of a reader's own copy, as read from its file: chapters in
// reading order, each with its title (empty where the file names none) and
// its paragraphs.
struct CopyChapter
{
    QString title;
    QStringList paragraphs;
};

struct CopyText
{
    QString format; // "epub", "pdf" or "text"
    QList<CopyChapter> chapters;
};

// One passage of the index: paragraph-sized, with its place in the book.
struct CopyPassage
{
    int chapter = 0;  // from 0, in reading order
    int position = 0; // from 0 over the whole book, in reading order
    QString text;
};

namespace CopyTextTools {

// The longest passage: a longer paragraph is cut at sentence (else word)
// ends, so a single paragraph of any size makes passages of bounded size.
inline constexpr qsizetype MaxPassage = 1600;

// The passages of a text, in reading order.
QList<CopyPassage> passages(const CopyText &text);

// Text as compared in a quotation check: case folded, soft hyphens and
// apostrophes dropped, every other punctuation mark, quote and dash a space,
// whitespace runs one space, trimmed.
QString normalised(QStringView text);

// Whitespace runs one space, trimmed; control characters dropped.
QString simplified(QStringView text);

} // namespace CopyTextTools
