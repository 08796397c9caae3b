#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class CopyIndex;

// A quotation in an answer: text between curly or straight double quotes of
// at least five words, or a Markdown block quote. `start` and `length` place
// its text in the answer.
struct Quotation
{
    QString text;
    qsizetype start = 0;
    qsizetype length = 0;
    bool block = false;
};

// A quotation looked up in the reader's copy.
struct CheckedQuote
{
    Quotation quotation;
    bool found = false;
    int chapter = 0; // from 1 in reading order; 0 when not found
    QString chapterTitle;
    int position = -1; // the passage's, for the passage sheet
    int distance = 0;  // edits between the quotation and the copy
};

namespace QuoteCheck {

inline constexpr int MinWords = 5;

// The quotations of an answer, in the answer's order. Code is skipped.
QList<Quotation> quotations(const QString &answer);

// Every quotation of the answer looked up in the book's copy. Nothing is
// kept: the marks are computed each time an answer is shown.
QList<CheckedQuote> check(const CopyIndex &index, const QString &book, const QString &answer);

// "7 of 9 quotations found in your copy" (untranslated; the screen says it
// in the reader's language).
QString summary(const QList<CheckedQuote> &checked);

// An array in the answer's order, each {"quote", "found", "chapter" (from 1,
// or null), "chapterTitle" (or null)}.
QByteArray json(const QList<CheckedQuote> &checked);

} // namespace QuoteCheck
