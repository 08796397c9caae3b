#include "app/markdownrenderer.h"

#include <QCoreApplication>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>

namespace {

constexpr auto Features =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

bool isFence(QStringView line)
{
    const QStringView t = line.trimmed();
    return t.startsWith(u"```") || t.startsWith(u"~~~");
}

bool continuesBlock(QStringView line)
{
    // Lines that belong to a list or table above even after a blank line:
    // indented content, list items and table rows.
    if (line.startsWith(u' ') || line.startsWith(u'\t'))
        return true;
    static const QRegularExpression item(QStringLiteral(R"(^([-*+]|\d{1,9}[.)])(\s|$))"));
    return item.match(line).hasMatch() || line.startsWith(u'|');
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
    const qreal paragraph = qRound(unit * 0.6);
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
            format.setTopMargin(qRound(unit * 0.8));
            format.setBottomMargin(qRound(unit * 0.3));
        } else if (inList(block)) {
            format.setTopMargin(inList(block.previous()) ? item : qRound(unit * 0.2));
            format.setBottomMargin(inList(block.next()) ? item : paragraph);
        } else if (format.hasProperty(QTextFormat::BlockCodeFence)) {
            format.setTopMargin(0);
            format.setBottomMargin(paragraph);
            if (style.codeBackground.isValid())
                format.setBackground(style.codeBackground);
        } else {
            format.setTopMargin(0);
            format.setBottomMargin(paragraph);
        }
        cursor.setBlockFormat(format);

        // The parser gives an inline style inside a heading (and the text
        // after it) the body's size and weight: the heading's own are
        // restored wherever the style does not set them.
        const int level = format.headingLevel();

        // Links and inline code.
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
            if (change.isEmpty())
                continue;
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(change);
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

QString prepared(const QString &markdown)
{
    if (!markdown.contains(QLatin1String("![")))
        return markdown;
    // Outside code, an image becomes a link to it: ![alt](url) -> [alt](url).
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]\n]*)\]([(\[]))"));
    QStringList lines = markdown.split(QLatin1Char('\n'));
    bool inFence = false;
    for (QString &line : lines) {
        if (isFence(line)) {
            inFence = !inFence;
            continue;
        }
        if (!inFence && !line.startsWith(QLatin1String("    ")))
            line.replace(image, QStringLiteral("[\\1]\\2"));
    }
    return lines.join(QLatin1Char('\n'));
}

void renderInto(QTextDocument *document, const QString &markdown, const Style &style)
{
    document->setMarkdown(prepared(markdown), Features);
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

qsizetype finishedLength(const QString &markdown, qsizetype from)
{
    // A finished part ends where a block starts, outside any fence and after
    // a blank line: scanning from there reads the rest as scanning from the
    // start would.
    qsizetype finished = from;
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
                if (!inFence && previousBlank)
                    finished = pos;
                inFence = !inFence;
                previousBlank = false;
            } else if (!inFence) {
                const bool blank = line.trimmed().isEmpty();
                if (!blank && previousBlank && !continuesBlock(line))
                    finished = pos;
                previousBlank = blank;
            }
        }
        pos = end + 1;
    }
    return finished;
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

IncrementalMarkdown::IncrementalMarkdown(QTextDocument *document)
    : m_document(document)
{
    // A rendering is not edited: an undo history would only keep a copy of
    // every replaced tail for as long as the document lives.
    m_document->setUndoRedoEnabled(false);
}

void IncrementalMarkdown::appendRendered(QTextCursor &cursor, const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    QTextDocument part;
    part.setDefaultFont(m_document->defaultFont());
    Markdown::renderInto(&part, chunk, m_style);
    cursor.movePosition(QTextCursor::End);
    // Blocks rendered apart join like the blocks of one rendering: the new
    // block takes the format of the chunk's first block.
    if (!m_document->isEmpty())
        cursor.insertBlock(part.firstBlock().blockFormat(), part.firstBlock().charFormat());
    cursor.insertFragment(QTextDocumentFragment(&part));
}

void IncrementalMarkdown::setStyle(const Markdown::Style &style)
{
    if (m_style == style)
        return;
    m_style = style;
    // The next update renders everything with the new look.
    m_text.clear();
    rebuild();
}

void IncrementalMarkdown::rebuild()
{
    m_document->clear();
    m_finished = 0;
    m_finishedEnd = 0;
}

void IncrementalMarkdown::update(const QString &markdown)
{
    if (markdown == m_text)
        return;
    if (!markdown.startsWith(m_text) || m_text.isEmpty())
        rebuild();

    const qsizetype finished = Markdown::finishedLength(markdown, m_finished);
    // One edit for the whole update: the text item lays out and redraws the
    // changed blocks once, not once for each step.
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    // Drop the previously rendered open tail.
    cursor.setPosition(m_finishedEnd);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();

    if (finished > m_finished) {
        appendRendered(cursor, markdown.mid(m_finished, finished - m_finished));
        m_finished = finished;
        m_finishedEnd = m_document->characterCount() - 1;
    }
    appendRendered(cursor, markdown.mid(m_finished));
    cursor.endEditBlock();
    m_text = markdown;
}

MarkdownBinding::MarkdownBinding(QObject *parent)
    : QObject(parent)
{
    // One redraw a frame at most, however fast the text grows.
    m_frame.setSingleShot(true);
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownBinding::flush);
}

MarkdownBinding::~MarkdownBinding() = default;

void MarkdownBinding::setDocument(QQuickTextDocument *document)
{
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    m_renderer.reset(document ? new IncrementalMarkdown(document->textDocument()) : nullptr);
    if (m_renderer)
        m_renderer->setStyle(m_style);
    Q_EMIT documentChanged();
    flush();
}

void MarkdownBinding::setMarkdown(const QString &markdown)
{
    if (m_markdown == markdown)
        return;
    const bool grows = markdown.startsWith(m_markdown) && !m_markdown.isEmpty();
    m_markdown = markdown;
    Q_EMIT markdownChanged();
    if (grows) {
        if (!m_frame.isActive())
            m_frame.start();
    } else {
        flush(); // a new text shows at once
    }
}

void MarkdownBinding::flush()
{
    m_frame.stop();
    if (!m_renderer || !m_quickDocument)
        return;
    m_renderer->update(Markdown::shownPart(m_markdown));
    Q_EMIT rendered();
}

void MarkdownBinding::restyle(const Markdown::Style &style)
{
    if (m_style == style)
        return;
    m_style = style;
    if (m_renderer)
        m_renderer->setStyle(style);
    Q_EMIT styleChanged();
    flush();
}

void MarkdownBinding::setLinkColor(const QColor &color)
{
    Markdown::Style style = m_style;
    style.linkColor = color;
    restyle(style);
}

void MarkdownBinding::setRuleColor(const QColor &color)
{
    Markdown::Style style = m_style;
    style.ruleColor = color;
    restyle(style);
}

void MarkdownBinding::setCodeBackground(const QColor &color)
{
    Markdown::Style style = m_style;
    style.codeBackground = color;
    restyle(style);
}
