/*
 * Finds the quotations in an answer and looks each one up in the book's copy. quotations() walks
 * the answer line by line, sorting it into plain text, block quotes and fenced code; plain
 * stretches and finished blocks go to inlineQuotations(). check() passes each text found to the
 * index and turns the match into a CheckedQuote, which summary() and json() then report. Nothing
 * is kept between calls.
 */
#include "copy/quotecheck.h"

#include "copy/copyindex.h"
#include "copy/copytext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace QuoteCheck {

namespace {

// Counts words after normalising, so the minimum lengths apply to the normalised text and not to
// the raw answer.
int wordCount(const QString &text)
{
    return int(CopyTextTools::normalised(text).split(u' ', Qt::SkipEmptyParts).size());
}

// Inline quotations in [from, to) of the answer.
void inlineQuotations(const QString &answer, qsizetype from, qsizetype to, QList<Quotation> &out)
{
    qsizetype i = from;
    while (i < to) {
        const QChar c = answer.at(i);
        QChar close;
        if (c == u'\u201C')
            close = u'\u201D';
        else if (c == u'"')
            close = u'"';
        else if (c == u'\u201E')
            close = u'\u201C';
        // Not an opening mark. The pairs are “ ”, " " and „ “, so “ opens a quotation by itself
        // but closes one begun with „.
        if (close.isNull()) {
            ++i;
            continue;
        }
        qsizetype end = answer.indexOf(close, i + 1);
        // A quotation stays within its paragraph.
        const qsizetype paragraphEnd = answer.indexOf(QLatin1String("\n\n"), i + 1);
        // An opening mark without a usable partner is stepped over alone, so a later mark in the
        // same text can still open a quotation.
        if (end < 0 || end >= to || (paragraphEnd >= 0 && paragraphEnd < end)) {
            ++i;
            continue;
        }
        const QString text = answer.mid(i + 1, end - i - 1);
        // The text is trimmed but start and length are not, so they cover everything between the
        // marks.
        if (wordCount(text) >= MinWords)
            out.append(Quotation{text.trimmed(), i + 1, end - i - 1, false});
        // Short quotations are skipped whole as well. Otherwise the closing mark of "Yes" would be
        // taken as the opening mark of the words after it.
        i = end + 1;
    }
}

// Recognises a source line in a block quote, such as "— Author", which must not become part of the
// quoted text. A single hyphen counts only with a space after it.
bool isAttribution(QStringView line)
{
    const QStringView t = line.trimmed();
    return t.startsWith(u'\u2014') || t.startsWith(u'\u2013') || t.startsWith(QLatin1String("--")) ||
           t.startsWith(QLatin1String("- "));
}

} // namespace

QList<Quotation> quotations(const QString &answer)
{
    QList<Quotation> out;
    static const QRegularExpression blockLine(QStringLiteral(R"(^ {0,3}>+ ?)"));
    bool fenced = false;
    qsizetype lineStart = 0;
    qsizetype plainStart = 0; // where text outside block quotes and code began
    // An open block quote: its first line's start and its text lines.
    qsizetype blockStart = -1;
    qsizetype blockEnd = 0;
    QString blockText;
    qsizetype blockTextStart = -1;
    // Ends the open block, if there is one. Quotations in marks inside it take precedence; only
    // when there are none does the whole block count as one, and then two words are enough instead
    // of MinWords.
    const auto closeBlock = [&] {
        if (blockStart < 0)
            return;
        QList<Quotation> inner;
        inlineQuotations(answer, blockStart, blockEnd, inner);
        if (!inner.isEmpty()) {
            out.append(inner);
        } else if (wordCount(blockText) >= 2) {
            // The length spans the raw answer, line breaks and > signs included. "> To be or"
            // followed by "> not to be" gives a text of 18 characters with start 2 and length 20.
            out.append(Quotation{blockText.trimmed(), blockTextStart, blockEnd - blockTextStart, true});
        }
        // blockEnd needs no reset: the old value lies before the next block, so a block holding
        // only a source line gives an empty range.
        blockStart = -1;
        blockText.clear();
        blockTextStart = -1;
    };
    while (lineStart <= answer.size()) {
        qsizetype lineEnd = answer.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = answer.size();
        const QStringView line = QStringView(answer).sliced(lineStart, lineEnd - lineStart);
        const bool fence = line.trimmed().startsWith(QLatin1String("```")) ||
                           line.trimmed().startsWith(QLatin1String("~~~"));
        const auto quoteMark = blockLine.match(line);
        if (fence || fenced || quoteMark.hasMatch()) {
            // Plain text is scanned once it ends, at the first quote or fence line after it.
            if (plainStart < lineStart && blockStart < 0)
                inlineQuotations(answer, plainStart, lineStart, out);
            // Moved past each quote, fence and code line, so the next plain stretch starts after
            // them and code is never scanned.
            plainStart = lineEnd + 1;
        }
        if (fence) {
            closeBlock();
            fenced = !fenced;
        } else if (!fenced && quoteMark.hasMatch()) {
            if (blockStart < 0)
                blockStart = lineStart;
            const QStringView content = line.sliced(quoteMark.capturedLength());
            if (!isAttribution(content) && !content.trimmed().isEmpty()) {
                if (blockTextStart < 0)
                    blockTextStart = lineStart + quoteMark.capturedLength();
                if (!blockText.isEmpty())
                    blockText.append(u' ');
                blockText.append(content.trimmed());
                // Set only by lines with text, so a source line at the end stays outside the
                // block's range.
                blockEnd = lineEnd;
            }
        } else if (!fenced) {
            closeBlock();
        }
        lineStart = lineEnd + 1;
    }
    closeBlock();
    if (plainStart < answer.size())
        inlineQuotations(answer, plainStart, answer.size(), out);
    std::sort(out.begin(), out.end(),
              [](const Quotation &a, const Quotation &b) { return a.start < b.start; });
    return out;
}

QList<CheckedQuote> check(const CopyIndex &index, const QString &book, const QString &answer)
{
    QList<CheckedQuote> out;
    for (const Quotation &quotation : quotations(answer)) {
        // Starts out as not found, with chapter 0 and position -1; the passage is read only after
        // a match. Its chapter counts from 0, hence the added 1.
        CheckedQuote checked{quotation, false, 0, {}, -1, 0};
        const QuoteMatch match = index.findQuote(book, quotation.text);
        if (match.found) {
            checked.found = true;
            checked.chapter = match.passage.chapter + 1;
            checked.chapterTitle = match.passage.chapterTitle;
            checked.position = match.passage.position;
            checked.distance = match.distance;
        }
        out.append(checked);
    }
    return out;
}

// An empty list gives "0 of 0", unlike the view model's summary, which is then empty.
QString summary(const QList<CheckedQuote> &checked)
{
    const auto found =
        std::count_if(checked.cbegin(), checked.cend(), [](const CheckedQuote &c) { return c.found; });
    return QStringLiteral("%1 of %2 quotations found in your copy").arg(found).arg(checked.size());
}

QByteArray json(const QList<CheckedQuote> &checked)
{
    QJsonArray array;
    for (const CheckedQuote &c : checked) {
        QJsonObject entry;
        entry.insert(QStringLiteral("quote"), c.quotation.text);
        entry.insert(QStringLiteral("found"), c.found);
        // Null instead of the internal 0 keeps a missing chapter apart from a real number. The
        // title is also null when the quotation was found in a chapter without one.
        entry.insert(QStringLiteral("chapter"),
                     c.found ? QJsonValue(c.chapter) : QJsonValue(QJsonValue::Null));
        entry.insert(QStringLiteral("chapterTitle"), c.found && !c.chapterTitle.isEmpty()
                                                         ? QJsonValue(c.chapterTitle)
                                                         : QJsonValue(QJsonValue::Null));
        array.append(entry);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace QuoteCheck
