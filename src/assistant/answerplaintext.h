#pragma once

#include <QString>

// The plain text of a Markdown answer for copying and sharing, in the shape
// the screen shows: paragraphs apart by a blank line, list items on their
// own lines with their bullet ("•") or number and nested items indented,
// quotes with ">", code lines as they are, table rows with their cells
// apart by " | ", and each link's address in brackets after its text (unless
// the text is the address). Images give their description. Raw HTML stays
// text. No line feed at the end.
namespace AnswerPlainText {
QString fromMarkdown(const QString &markdown);
}
