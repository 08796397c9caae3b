#pragma once

#include <QString>

// The catalogue's descriptions are HTML written by publishers. A result row
// shows their formatting (bold, italic, line and paragraph breaks) but
// nothing else: this turns such a fragment into a small styled-text subset
// (<b>, <i>, <br> and escaped text) that a Text item in StyledText mode shows
// as written. Every visible character of the fragment is kept; images,
// links, styles and scripts never reach the screen, so nothing is fetched.
namespace DescriptionText {

QString styledText(const QString &html);

// The fragment cut down to what the HTML importer handles in bounded time:
// at most MaxHtmlLength characters (never ending inside a tag), elements
// nested at most MaxDepth deep (deeper tags are dropped, their text kept),
// and no tables (a cell's text is kept, a row ends with a break). Every
// conversion of outside HTML goes through it first.
constexpr qsizetype MaxHtmlLength = qsizetype(64) * 1024;
constexpr int MaxDepth = 16;
QString boundedHtml(const QString &html);

// The fragment as plain text (of its bounded form): tags dropped, entities
// decoded, line and paragraph breaks as line breaks.
QString plainText(const QString &html);

} // namespace DescriptionText
