#pragma once

#include <QString>

class CopyIndex;

// Which passages ground a tool's answer.
enum class GroundingKind {
    Names,    // the passages richest in the names that recur over the chapters (characters)
    Quotable, // the most quotable ones: dialogue and short, self-contained paragraphs (quotes)
    Spread,   // an even spread over the chapters (summaries and the other studies)
    Words,    // the question's words (a question, a follow-up)
};

namespace Grounding {

// The most passage text one request carries (UTF-8 bytes, labels included).
inline constexpr qsizetype Budget = qsizetype(40) * 1024;

// What a request adds after the tool's prompt when the reader turned "Use
// My Copy for Answers" on for the book: the chosen passages, each labelled
// with its chapter, in reading order, none past the chapter the reader has
// read up to, and one instruction. Empty when the switch is off or the book
// has no copy here, so the request stays as it was.
QString addition(const CopyIndex &index, const QString &book, GroundingKind kind, const QString &question);

} // namespace Grounding
