#include "app/markdownrenderer.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>
#include <QVarLengthArray>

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

bool isHeading(QStringView line)
{
    qsizetype level = 0;
    while (level < line.size() && line.at(level) == u'#')
        ++level;
    return level >= 1 && level <= 6 &&
           (level == line.size() || line.at(level) == u' ' || line.at(level) == u'\t');
}

// A line of plain paragraph text (not a table row, list item, quote, code or
// a heading's underline).
bool isPlainText(QStringView line)
{
    return !line.isEmpty() && line.front().isLetter() && !line.contains(u'|');
}

QStringView lineAt(const QString &text, qsizetype pos)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
    return QStringView(text).mid(pos, (end < 0 ? text.size() : end) - pos);
}

QStringView lineBefore(const QString &text, qsizetype pos)
{
    // The last line before `pos` that is not blank.
    qsizetype end = pos;
    while (end > 0) {
        const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), end - 2) + 1;
        const QStringView line = QStringView(text).mid(start, end - 1 - start);
        if (!line.trimmed().isEmpty())
            return line;
        end = start;
    }
    return {};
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

        // Links and inline code. The changes are gathered first: merging a
        // format can join or split fragments under a running iterator.
        struct Change
        {
            int position;
            int length;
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
    // A text cut back to no less than its finished part (a section that
    // ends where the next one starts) keeps its finished blocks: only the
    // open tail is rendered again.
    const bool cutInTail = m_finished > 0 && markdown.size() >= m_finished && m_text.startsWith(markdown);
    if (!cutInTail && (!markdown.startsWith(m_text) || m_text.isEmpty()))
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
    // A growing text is drawn ten times a second at most, however fast it
    // grows: each drawing lays out and redraws the open end of the text and
    // costs a frame, and reading needs no more.
    m_frame.setSingleShot(true);
    m_frame.setInterval(100);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownBinding::drawGrowing);
}

MarkdownBinding::~MarkdownBinding() = default;

void MarkdownBinding::classBegin()
{
    m_complete = false;
}

void MarkdownBinding::componentComplete()
{
    // After the text item, made in the same component, has completed too.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_complete = true;
            flush();
        },
        Qt::QueuedConnection);
}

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
    m_heldBack.clear();
    render(Markdown::shownPart(m_markdown));
}

void MarkdownBinding::drawGrowing()
{
    const QString shown = Markdown::shownPart(m_markdown);
    const qsizetype settled = Markdown::settledLength(shown);
    // The last line is left out once; if the text has not grown by the next
    // drawing, it is drawn as it is.
    if (settled < shown.size() && shown != m_heldBack && m_renderer && settled >= m_renderer->text().size()) {
        m_heldBack = shown;
        render(shown.left(settled));
        m_frame.start();
        return;
    }
    m_heldBack.clear();
    render(shown);
}

void MarkdownBinding::render(const QString &markdown)
{
    if (!m_renderer || !m_quickDocument)
        return;
    // A text item sets its document from its own text when it completes:
    // what was drawn into it before would be lost.
    if (!m_complete)
        return;
    auto *item = qobject_cast<QQuickItem *>(m_quickDocument->parent());
    const qreal heightBefore = item ? item->height() : 0;
    m_renderer->update(markdown);
    Q_EMIT rendered();
    // The items around a text that changed height (positioners, layouts, a
    // flickable's content) settle now: sizes that change while the window
    // polishes them make it draw a second frame after this one.
    if (item && item->height() != heightBefore) {
        for (QQuickItem *above = item->parentItem(); above; above = above->parentItem())
            above->ensurePolished();
    }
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

MarkdownSections::MarkdownSections(QObject *parent)
    : QAbstractListModel(parent)
{
}

void MarkdownSections::setMarkdown(const QString &markdown)
{
    if (m_markdown == markdown)
        return;
    m_markdown = markdown;
    const QString shown = Markdown::shownPart(markdown);
    if (m_text.isEmpty() || !shown.startsWith(m_text)) {
        m_text = shown;
        resplit();
    } else {
        m_text = shown;
        const qsizetype before = m_sections.size();
        cutNewSections();
        // The section that was last has grown, or has ended where a new one
        // starts.
        if (before > 0)
            Q_EMIT dataChanged(index(int(before - 1)), index(int(before - 1)), {TextRole});
    }
    Q_EMIT markdownChanged();
}

void MarkdownSections::setSectionLength(int length)
{
    length = std::max(length, 1);
    if (m_sectionLength == length)
        return;
    m_sectionLength = length;
    resplit();
    Q_EMIT sectionLengthChanged();
}

void MarkdownSections::resplit()
{
    beginResetModel();
    m_sections.clear();
    m_scanFrom = 0;
    if (!m_text.isEmpty())
        m_sections.append({0, 0});
    m_sections.append(newSections());
    endResetModel();
}

QList<MarkdownSections::Section> MarkdownSections::newSections()
{
    QList<Section> added;
    if (m_sections.isEmpty())
        return added;
    const QList<qsizetype> starts = Markdown::blockStarts(m_text, m_scanFrom);
    if (starts.isEmpty())
        return added;
    m_scanFrom = starts.last();
    qsizetype sectionStart = m_sections.last().start;
    for (const qsizetype start : starts) {
        const qsizetype length = start - sectionStart;
        qreal space = -1;
        // Cut only where the space between the two sections is known: the
        // whole rendering leaves its own margin above a heading, and a plain
        // paragraph's below one.
        if (length >= m_sectionLength && isHeading(lineAt(m_text, start)))
            space = Markdown::HeadingSpaceAbove;
        else if (length >= 4 * qsizetype(m_sectionLength) && isPlainText(lineAt(m_text, start)) &&
                 isPlainText(lineBefore(m_text, start)))
            space = Markdown::ParagraphSpaceBelow;
        if (space < 0)
            continue;
        added.append({start, space});
        sectionStart = start;
    }
    return added;
}

void MarkdownSections::cutNewSections()
{
    const QList<Section> added = newSections();
    if (added.isEmpty())
        return;
    const int first = int(m_sections.size());
    beginInsertRows({}, first, first + int(added.size()) - 1);
    m_sections.append(added);
    endInsertRows();
}

QString MarkdownSections::sectionText(qsizetype row) const
{
    const qsizetype start = m_sections.at(row).start;
    const qsizetype end = row + 1 < m_sections.size() ? m_sections.at(row + 1).start : m_text.size();
    return m_text.mid(start, end - start);
}

QStringList MarkdownSections::sections() const
{
    QStringList texts;
    for (qsizetype row = 0; row < m_sections.size(); ++row)
        texts.append(sectionText(row));
    return texts;
}

QString MarkdownSections::plainText(int row) const
{
    if (row < 0 || row >= m_sections.size())
        return {};
    return Markdown::toPlainText(sectionText(row));
}

int MarkdownSections::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sections.size());
}

QVariant MarkdownSections::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_sections.size())
        return {};
    switch (role) {
    case TextRole:
        return sectionText(index.row());
    case SpaceAboveRole:
        return m_sections.at(index.row()).spaceAbove;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownSections::roleNames() const
{
    return {{TextRole, "text"}, {SpaceAboveRole, "spaceAbove"}};
}
