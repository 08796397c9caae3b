#include "assistant/markdown.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QVarLengthArray>

namespace {

constexpr auto Features =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

using Markdown::isFence;

bool continuesBlock(QStringView line)
{
    // Lines that belong to a list or table above even after a blank line:
    // indented content, list items and table rows.
    if (line.startsWith(u' ') || line.startsWith(u'\t'))
        return true;
    if (line.startsWith(u'|'))
        return true;
    // A list item: a bullet, or up to nine digits and "." or ")", then a
    // space or the end of the line.
    qsizetype marker = 0;
    if (line.startsWith(u'-') || line.startsWith(u'*') || line.startsWith(u'+')) {
        marker = 1;
    } else {
        while (marker < line.size() && marker < 10 && line.at(marker).isDigit() &&
               line.at(marker).unicode() < 128)
            ++marker;
        if (marker == 0 || marker > 9 || marker >= line.size() ||
            (line.at(marker) != u'.' && line.at(marker) != u')'))
            return false;
        ++marker;
    }
    return marker == line.size() || line.at(marker).isSpace();
}

bool isCode(const QTextBlock &block)
{
    return block.isValid() && block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

bool inList(const QTextBlock &block)
{
    return block.isValid() && block.textList();
}

// Spacing by the size of the default font (the parser's own spacing needs a
// font in points and gives none for one in pixels), and the colours of the
// style. Every rule looks at one block, or at one list as a whole, so a text
// rendered in pieces looks the same as the whole text rendered at once.
void applyStyle(QTextDocument *document, const Markdown::Style &style)
{
    const QFont font = document->defaultFont();
    const qreal unit = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
    const qreal paragraph = qRound(unit * Markdown::ParagraphSpaceBelow);
    const qreal item = qRound(unit * 0.15);

    // Tables in document order, walked along with the blocks: asking the
    // cursor for its table searches every frame, for every block.
    const QList<QTextFrame *> frames = document->rootFrame()->childFrames();
    qsizetype frame = 0;
    const auto inTable = [&frames, &frame](int position) {
        while (frame < frames.size() && frames.at(frame)->lastPosition() < position)
            ++frame;
        return frame < frames.size() && frames.at(frame)->firstPosition() <= position &&
               qobject_cast<QTextTable *>(frames.at(frame));
    };

    QTextCursor cursor(document);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        cursor.setPosition(block.position());
        if (inTable(block.position())) {
            format.setTopMargin(0);
            format.setBottomMargin(0);
        } else if (format.headingLevel() > 0) {
            format.setTopMargin(qRound(unit * Markdown::HeadingSpaceAbove));
            format.setBottomMargin(qRound(unit * Markdown::HeadingSpaceBelow));
        } else if (inList(block)) {
            format.setTopMargin(inList(block.previous()) ? item : qRound(unit * Markdown::ListSpaceAbove));
            format.setBottomMargin(inList(block.next()) ? item : paragraph);
        } else if (isCode(block)) {
            // One block per line: the lines of a code block stand together,
            // set in from the sides, with room around them for the
            // background the screen draws. They wrap: a narrow window shows
            // a long line whole.
            format.setTopMargin(isCode(block.previous()) ? 0 : qRound(unit * Markdown::CodeSpace));
            format.setBottomMargin(isCode(block.next()) ? 0 : qRound(unit * Markdown::CodeSpace));
            format.setLeftMargin(qRound(unit * Markdown::CodeInset));
            format.setRightMargin(qRound(unit * Markdown::CodeInset));
            format.setNonBreakableLines(false);
            if (style.codeBackground.isValid())
                format.setBackground(style.codeBackground);
        } else {
            format.setTopMargin(0);
            format.setBottomMargin(paragraph);
        }
        if (const int quote = format.intProperty(QTextFormat::BlockQuoteLevel); quote > 0) {
            // A quote is set in by a step for each level, from the bar the
            // screen draws on its leading side.
            format.setLeftMargin(qRound(unit * Markdown::QuoteInset) * quote);
            format.setRightMargin(0);
        }
        cursor.setBlockFormat(format);

        // The parser gives an inline style inside a heading (and the text
        // after it) the body's size and weight: the heading's own are
        // restored wherever the style does not set them.
        const int level = format.headingLevel();

        // Links and inline code. The changes are gathered first: merging a
        // format can join or split fragments under a running iterator.
        struct Change
        {
            int position = 0;
            int length = 0;
            QTextCharFormat format;
        };
        QVarLengthArray<Change, 8> changes;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat charFormat = fragment.charFormat();
            QTextCharFormat change;
            if (level > 0) {
                // The parser's heading sizes: +3 for a level 1 heading down
                // to -2 for level 6.
                if (!charFormat.hasProperty(QTextFormat::FontSizeAdjustment))
                    change.setProperty(QTextFormat::FontSizeAdjustment, 4 - level);
                if (!charFormat.hasProperty(QTextFormat::FontWeight))
                    change.setFontWeight(QFont::Bold);
            }
            if (charFormat.isAnchor() && style.linkColor.isValid())
                change.setForeground(style.linkColor);
            if (charFormat.fontFixedPitch() && style.codeBackground.isValid() &&
                !format.hasProperty(QTextFormat::BlockCodeFence))
                change.setBackground(style.codeBackground);
            if (format.hasProperty(QTextFormat::BlockCodeFence)) {
                change.setFontFixedPitch(true);
                change.setFontFamilies(QStringList{QStringLiteral("monospace")});
                if (style.codeBackground.isValid())
                    change.setBackground(style.codeBackground);
            }
            if (!change.isEmpty())
                changes.append({fragment.position(), fragment.length(), change});
        }
        for (const Change &c : changes) {
            cursor.setPosition(c.position);
            cursor.setPosition(c.position + c.length, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(c.format);
        }
    }

    // Tables: single hairline rules and room in the cells.
    for (QTextFrame *tableFrame : frames) {
        auto *table = qobject_cast<QTextTable *>(tableFrame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setBorderCollapse(true);
        format.setBorder(1);
        format.setCellSpacing(0);
        format.setCellPadding(qRound(unit * 0.3));
        format.setTopMargin(0);
        format.setBottomMargin(paragraph);
        if (style.ruleColor.isValid())
            format.setBorderBrush(style.ruleColor);
        table->setFormat(format);
    }
}

} // namespace

namespace Markdown {

bool isFence(QStringView line)
{
    const QStringView t = line.trimmed();
    return t.startsWith(u"```") || t.startsWith(u"~~~");
}

QString replacedOutsideCode(const QString &markdown, const QRegularExpression &pattern,
                            const QString &replacement)
{
    QStringList lines = markdown.split(QLatin1Char('\n'));
    bool inFence = false;
    for (QString &line : lines) {
        if (isFence(line)) {
            inFence = !inFence;
            continue;
        }
        if (!inFence && !line.startsWith(QLatin1String("    ")))
            line.replace(pattern, replacement);
    }
    return lines.join(QLatin1Char('\n'));
}

QString prepared(const QString &markdown)
{
    if (!markdown.contains(QLatin1String("![")))
        return markdown;
    // Outside code, an image becomes a link to it: ![alt](url) -> [alt](url).
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]\n]*)\]([(\[]))"));
    return replacedOutsideCode(markdown, image, QStringLiteral("[\\1]\\2"));
}

QString withBreakableWords(const QString &markdown)
{
    // After the first LongWord characters of a run without spaces, a zero-
    // width space every BreakEvery characters. The places depend only on the
    // run's start, so a growing text gets the breaks the whole text gets.
    // (Frequent places: the lines of a broken word end near the text's
    // edge, not a long step before it.)
    constexpr qsizetype BreakEvery = 8;
    constexpr qsizetype LongWord = 64;
    qsizetype run = 0;
    bool long_ = false;
    for (const QChar c : markdown) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > LongWord) {
            long_ = true;
            break;
        }
    }
    if (!long_)
        return markdown;
    QString broken;
    broken.reserve(markdown.size() + markdown.size() / BreakEvery);
    run = 0;
    for (const QChar c : markdown) {
        if (c.isSpace()) {
            run = 0;
        } else if (run >= LongWord && run % BreakEvery == 0 && !c.isLowSurrogate()) {
            broken += QChar(0x200B);
            ++run;
        } else {
            ++run;
        }
        broken += c;
    }
    return broken;
}

void renderInto(QTextDocument *document, const QString &markdown, const Style &style)
{
    // Laying out one very long word takes time that grows with the square of
    // its length (a stored word of 300,000 characters held the window for
    // ten seconds): such words get places to break. The text shown is
    // otherwise the same; copying takes the answer itself.
    document->setMarkdown(prepared(withBreakableWords(markdown)), Features);
    applyStyle(document, style);
}

QString toPlainText(const QString &markdown)
{
    QTextDocument document;
    document.setMarkdown(prepared(markdown), Features);
    QString text = document.toPlainText();
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

QList<qsizetype> blockStarts(const QString &markdown, qsizetype from)
{
    // A finished part ends where a block starts, outside any fence and after
    // a blank line: scanning from there reads the rest as scanning from the
    // start would.
    QList<qsizetype> starts;
    bool inFence = false;
    bool previousBlank = false;
    qsizetype pos = from;
    while (pos < markdown.size()) {
        qsizetype end = markdown.indexOf(QLatin1Char('\n'), pos);
        const bool complete = end >= 0;
        if (!complete)
            end = markdown.size();
        const QStringView line = QStringView(markdown).mid(pos, end - pos);
        // Only a complete line can start a block: the last line may still grow.
        if (complete) {
            if (isFence(line)) {
                if (!inFence && previousBlank && pos > from)
                    starts.append(pos);
                inFence = !inFence;
                previousBlank = false;
            } else if (!inFence) {
                const bool blank = line.trimmed().isEmpty();
                if (!blank && previousBlank && !continuesBlock(line) && pos > from)
                    starts.append(pos);
                previousBlank = blank;
            }
        }
        pos = end + 1;
    }
    return starts;
}

qsizetype finishedLength(const QString &markdown, qsizetype from)
{
    const QList<qsizetype> starts = blockStarts(markdown, from);
    return starts.isEmpty() ? from : starts.last();
}

qsizetype settledLength(const QString &markdown)
{
    const qsizetype lineStart = markdown.lastIndexOf(QLatin1Char('\n')) + 1;
    QStringView line = QStringView(markdown).mid(lineStart);
    // List and quote markers, each followed by a space or the end.
    for (;;) {
        line = line.trimmed();
        qsizetype marker = 0;
        if (line.startsWith(u'-') || line.startsWith(u'*') || line.startsWith(u'+') ||
            line.startsWith(u'>')) {
            marker = 1;
        } else {
            while (marker < line.size() && marker < 9 && line.at(marker).isDigit() &&
                   line.at(marker).unicode() < 128)
                ++marker;
            if (marker > 0 && marker < line.size() && (line.at(marker) == u'.' || line.at(marker) == u')'))
                ++marker;
            else if (marker < line.size())
                marker = 0;
        }
        if (marker == 0 || (marker < line.size() && !line.at(marker).isSpace()))
            break;
        line = line.mid(marker);
    }
    for (const QChar c : line) {
        if (!QStringView(u"-*+=_#`~|:> \t").contains(c))
            return markdown.size();
    }
    return lineStart;
}

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;
    }
    return bytes;
}

QString shownPart(const QString &markdown, qsizetype limit)
{
    // A UTF-16 unit is at most three bytes of UTF-8.
    if (markdown.size() * 3 <= limit)
        return markdown;
    qsizetype bytes = 0;
    qsizetype end = 0;
    for (; end < markdown.size(); ++end) {
        const char16_t c = markdown.at(end).unicode();
        // A surrogate pair is four bytes, two for each half.
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
        if (bytes > limit)
            break;
    }
    if (end == markdown.size())
        return markdown;
    if (end > 0 && QChar::isHighSurrogate(markdown.at(end - 1).unicode()))
        --end;
    // Cut after the last whole line; a code fence left open is closed, so
    // that the notice reads as text.
    const qsizetype lineEnd = markdown.lastIndexOf(QLatin1Char('\n'), end - 1);
    QString shown = markdown.left(lineEnd > 0 ? lineEnd : end);
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    bool inFence = false;
    for (const QStringView line : QStringView(shown).split(QLatin1Char('\n'))) {
        if (isFence(line))
            inFence = !inFence;
    }
    if (inFence)
        shown += QLatin1String("\n```");
    return shown + QLatin1String("\n\n*") +
           QCoreApplication::translate("Markdown",
                                       "This answer is too long to show in full: only its beginning "
                                       "is shown. Copy or share it for the whole text.") +
           QLatin1Char('*');
}

} // namespace Markdown
