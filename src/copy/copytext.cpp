/*
 * Splits a book's chapters into passages of bounded length and cleans text in two strengths. The
 * splitter walks views over each paragraph, so only finished pieces are copied, and one counter
 * numbers them across the chapters. Both cleaners work in a single pass with a flag that is true
 * while the output is empty or ends in a space, which drops leading spaces and collapses runs.
 */
#include "copy/copytext.h"

namespace CopyTextTools {

namespace {

// The opening single quote counts as well, so ‘Tis and ’Tis both normalise to "tis".
bool isApostrophe(char32_t c)
{
    return c == U'\'' || c == U'\u2019' || c == U'\u2018' || c == U'\u02BC' || c == U'\u2032';
}

// Where a paragraph longer than MaxPassage is cut: after the last sentence
// end in its allowed length, else at the last space, else anywhere.
qsizetype cutAt(QStringView text)
{
    // The text must be longer than MaxPassage: the first search starts at index 1599 and looks one
    // character ahead, at 1600. Both searches stop at the halfway point, so a cut never leaves a
    // tiny first piece and the loop in passages always moves forward.
    const qsizetype limit = MaxPassage;
    for (qsizetype i = limit - 1; i > limit / 2; --i) {
        const QChar c = text.at(i);
        if ((c == u'.' || c == u'!' || c == u'?') && text.at(i + 1).isSpace())
            return i + 1;
    }
    for (qsizetype i = limit - 1; i > limit / 2; --i)
        if (text.at(i).isSpace())
            return i;
    // Never between the halves of a surrogate pair.
    return text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

} // namespace

QList<CopyPassage> passages(const CopyText &text)
{
    QList<CopyPassage> out;
    int position = 0;
    for (int c = 0; c < text.chapters.size(); ++c) {
        for (const QString &paragraph : text.chapters.at(c).paragraphs) {
            QStringView rest(paragraph);
            while (!rest.isEmpty()) {
                const qsizetype cut = rest.size() > MaxPassage ? cutAt(rest) : rest.size();
                const QString piece = rest.first(cut).trimmed().toString();
                rest = rest.sliced(cut);
                // A piece of nothing but white space takes no number, so positions run without
                // gaps.
                if (!piece.isEmpty())
                    out.append(CopyPassage{c, position++, piece});
            }
        }
    }
    return out;
}

QString normalised(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool space = true; // no leading space
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        // These are skipped without touching the flag, so the letters on either side join:
        // "Don’t—stop!" becomes "dont stop".
        if (c == U'\u00AD' || c == U'\u200B' || c == U'\u200C' || c == U'\u200D' || c == U'\uFEFF' ||
            isApostrophe(c))
            continue;
        if (QChar::isLetterOrNumber(c)) {
            const char32_t folded = QChar::toCaseFolded(c);
            if (QChar::requiresSurrogates(folded)) {
                out.append(QChar(QChar::highSurrogate(folded)));
                out.append(QChar(QChar::lowSurrogate(folded)));
            } else {
                out.append(QChar(char16_t(folded)));
            }
            space = false;
        } else if (QChar::category(c) == QChar::Mark_NonSpacing) {
            // A combining mark stays attached to the letter before it; after a space, or at the
            // start, it is dropped.
            if (!space)
                out.append(QChar(char16_t(c)));
        } else if (!space) {
            out.append(u' ');
            space = true;
        }
    }
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

QString simplified(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool space = true;
    for (const QChar c : text) {
        // White space is tested before the control category, to which tab and newline also belong;
        // the other way round, "one\ntwo" would become "onetwo".
        if (c.isSpace() || c == QChar(0x00A0)) {
            if (!space)
                out.append(u' ');
            space = true;
        } else if (c.category() == QChar::Other_Control || c == QChar(0x00AD)) {
            continue;
        } else {
            out.append(c);
            space = false;
        }
    }
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

} // namespace CopyTextTools
