#pragma once

#include <QColor>
#include <QString>

class QRegularExpression;
class QTextDocument;

// Markdown for answers: the GitHub dialect with raw HTML shown as text, and
// images shown as links to them, never fetched.
namespace Markdown {

// True for a line that opens or closes a fenced code block.
bool isFence(QStringView line);

// `markdown` with `pattern` replaced by `replacement` in every line outside
// code (a fenced block, or a line indented by four spaces).
QString replacedOutsideCode(const QString &markdown, const QRegularExpression &pattern,
                            const QString &replacement);

// The text as it will be parsed: images become links, nothing else changes.
QString prepared(const QString &markdown);

// The look of a rendering beyond its fonts: the colour of links, of table
// rules and behind code. An invalid colour keeps the renderer's own.
// Paragraphs, headings and lists are spaced by the size of the document's
// default font.
struct Style
{
    QColor linkColor;
    QColor ruleColor;
    QColor codeBackground;
    bool operator==(const Style &) const = default;
};

// `markdown` with a zero-width space as a place to break in every very long
// run of characters without a space (after its first 64 characters, every
// 8); other texts unchanged.
QString withBreakableWords(const QString &markdown);

// Replaces the whole document with the rendering of `markdown`, its very long
// words breakable (see withBreakableWords).
void renderInto(QTextDocument *document, const QString &markdown, const Style &style = {});

// The plain-text reading of `markdown` (markup removed), with one trailing
// line feed dropped.
QString toPlainText(const QString &markdown);

// Where the finished part of a growing text ends: the start of the last
// block, or 0. A block starts after a blank line, outside a code fence, where
// the next line does not continue a list or a table; everything before that
// point renders the same whatever follows. `from` is 0 or what this returned
// for a text that `markdown` extends: the scan starts there.
qsizetype finishedLength(const QString &markdown, qsizetype from = 0);

// How much of a growing text renders as it will once its last line is
// complete: all of it, or all but an unfinished last line that holds only
// marks so far (a bullet, a number, a rule, a heading or a table's marks),
// which could still turn the lines above it into something else for a moment
// ("Points:\n-" draws "Points:" as a heading).
qsizetype settledLength(const QString &markdown);

// Every block start after `from` that finishedLength would report, in order.
QList<qsizetype> blockStarts(const QString &markdown, qsizetype from = 0);

// The space between blocks, in units of the default font's pixel size: above
// and below a heading, and below a paragraph (or a list, a table, a code
// block, a quote).
inline constexpr qreal HeadingSpaceAbove = 0.8;
inline constexpr qreal HeadingSpaceBelow = 0.3;
inline constexpr qreal ParagraphSpaceBelow = 0.6;
// Above the first item of a list.
inline constexpr qreal ListSpaceAbove = 0.2;
// Above and below a code block (room for a background around it), and its
// lines' distance from the sides.
inline constexpr qreal CodeSpace = 1.2;
inline constexpr qreal CodeInset = 0.6;
// A quote's distance from the leading side, for each level.
inline constexpr qreal QuoteInset = 1.0;

// The most of an answer shown on screen, in bytes of UTF-8.
inline constexpr qsizetype ShownLimit = qsizetype(1024) * 1024;

// The length of `text` in UTF-8 (an unpaired surrogate counts as a pair's
// half, two bytes).
qsizetype utf8Length(QStringView text);

// `markdown` as shown: unchanged up to `limit` bytes of UTF-8; a longer text
// is cut after its last whole line within the limit and ends with a notice
// that the rest is not shown.
QString shownPart(const QString &markdown, qsizetype limit = ShownLimit);

} // namespace Markdown
