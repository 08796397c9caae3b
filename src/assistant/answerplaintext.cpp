/*
 * Turns an answer's Markdown into plain text that still reads well without formatting. Images are
 * first reduced to their descriptions, then QTextDocument parses the rest and fromMarkdown walks
 * its blocks in order. Each block, or each whole table, becomes one piece of text, and the kinds
 * of two neighbouring pieces decide how they are separated. Links keep their address in brackets
 * where the text does not already show it.
 */
#include "assistant/answerplaintext.h"

#include "assistant/markdown.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <optional>

namespace {

// The GitHub dialect is needed for tables; without HTML support, tags in an answer are kept as
// text and not interpreted.
constexpr auto Features =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

// Outside code, an image becomes its description: ![alt](url) -> alt.
QString withoutImages(const QString &markdown)
{
    if (!markdown.contains(QLatin1String("![")))
        return markdown;
    // Built once and reused. The replacement \1 is the text in square brackets, so ![a
    // cat](cat.png) becomes "a cat", and an image without a description vanishes.
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]\n]*)\]\([^)\n]*\))"));
    return Markdown::replacedOutsideCode(markdown, image, QStringLiteral("\\1"));
}

// Other targets, such as relative paths and anchors within the page, mean nothing outside the
// document, so their link text stands alone.
bool showsAddress(const QString &href)
{
    const QString scheme = QUrl(href).scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
           scheme == QLatin1String("mailto");
}

// The block's text, each link followed by its address.
QString textWithAddresses(const QTextBlock &block)
{
    QString text;
    QString href;     // of the link being read
    QString linkText; // what it shows so far
    // Ends the current link, if there is one. The address is left out when the link text is the
    // address itself, with or without "mailto:", so a bare link is not printed twice.
    const auto closeLink = [&] {
        if (!href.isEmpty() && showsAddress(href) && linkText.trimmed() != href &&
            QStringLiteral("mailto:") + linkText.trimmed() != href)
            text += QStringLiteral(" (") + href + QLatin1Char(')');
        href.clear();
        linkText.clear();
    };
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        const QString fragmentHref = format.isAnchor() ? format.anchorHref() : QString();
        // A link whose text is partly bold arrives as several fragments with the same address.
        // Closing it only when the address changes puts the address once, after the whole link.
        if (fragmentHref != href)
            closeLink();
        href = fragmentHref;
        const QString piece = fragment.text().replace(QChar::LineSeparator, QLatin1Char('\n'));
        text += piece;
        if (!href.isEmpty())
            linkText += piece;
    }
    // A link at the very end of the block has no following fragment to close it.
    closeLink();
    return text;
}

QString tableText(QTextTable *table)
{
    QStringList rows;
    for (int row = 0; row < table->rows(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            // A cell may hold several blocks; they are joined with spaces so that a table row
            // stays on one line, as in "a | b".
            QStringList parts;
            for (auto it = cell.begin(); !it.atEnd(); ++it) {
                if (it.currentBlock().isValid())
                    parts.append(textWithAddresses(it.currentBlock()));
            }
            cells.append(parts.join(QLatin1Char(' ')).trimmed());
        }
        rows.append(cells.join(QStringLiteral(" | ")));
    }
    return rows.join(QLatin1Char('\n'));
}

enum class Kind { Paragraph, ListItem, Code, Table };

} // namespace

namespace AnswerPlainText {

QString fromMarkdown(const QString &markdown)
{
    QTextDocument document;
    document.setMarkdown(withoutImages(markdown), Features);
    QString out;
    std::optional<Kind> previous;
    QTextTable *lastTable = nullptr;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString line;
        Kind kind = Kind::Paragraph;
        // The walk also visits the blocks inside a table's cells. The first one writes the whole
        // table, and the later ones are recognised by lastTable and skipped.
        if (QTextTable *table = QTextCursor(block).currentTable()) {
            if (table == lastTable)
                continue; // read whole when it began
            lastTable = table;
            kind = Kind::Table;
            line = tableText(table);
        } else {
            const QTextBlockFormat format = block.blockFormat();
            line = textWithAddresses(block);
            if (QTextList *list = block.textList()) {
                kind = Kind::ListItem;
                const QTextListFormat::Style style = list->format().style();
                const bool bullet = style == QTextListFormat::ListDisc ||
                                    style == QTextListFormat::ListCircle ||
                                    style == QTextListFormat::ListSquare;
                // A numbered list gives its own marker here, such as "3.", so the numbering is
                // kept.
                QString marker = bullet ? QStringLiteral("•") : list->itemText(block);
                if (marker.isEmpty())
                    marker = QStringLiteral("•");
                // Two spaces for each level below the first: indent 1 gives none, indent 3 gives
                // four.
                line = QString(qsizetype(2) * std::max(0, list->format().indent() - 1), QLatin1Char(' ')) +
                       marker + QLatin1Char(' ') + line;
            } else if (format.nonBreakableLines()) {
                // Tested before the check for empty text, so that blank lines inside a code block
                // survive.
                kind = Kind::Code;
            } else if (line.trimmed().isEmpty()) {
                continue; // a rule or an empty paragraph
            }
            const int quoteLevel = format.intProperty(QTextFormat::BlockQuoteLevel);
            // One sign for each level, so a quote within a quote starts with ">> ".
            if (quoteLevel > 0)
                line.prepend(QString(quoteLevel, QLatin1Char('>')) + QLatin1Char(' '));
        }
        // previous is set only by blocks that wrote something, so skipped blocks add no blank
        // lines. Two code lines are joined by one line break, a paragraph and a list item by two.
        if (previous) {
            // Items of a list, and lines of one code block, follow each other.
            const bool run = *previous == kind && (kind == Kind::ListItem || kind == Kind::Code);
            out += run ? QStringLiteral("\n") : QStringLiteral("\n\n");
        }
        out += line;
        previous = kind;
    }
    // Blank code lines at the end of the answer would otherwise leave trailing line breaks.
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

} // namespace AnswerPlainText
