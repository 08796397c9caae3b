#include "search/descriptiontext.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace {

QString escaped(QString text)
{
    // Images and other embedded objects have no text of their own.
    text.remove(QChar::ObjectReplacementCharacter);
    text = text.toHtmlEscaped();
    text.replace(QChar::LineSeparator, QStringLiteral("<br>"));
    text.replace(QChar::Nbsp, QStringLiteral("&nbsp;"));
    return text;
}

QString blockText(const QTextBlock &block)
{
    QString out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        QString text = escaped(fragment.text());
        if (text.isEmpty())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (format.fontItalic())
            text = QStringLiteral("<i>") + text + QStringLiteral("</i>");
        if (format.fontWeight() > QFont::Medium)
            text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
        out += text;
    }
    return out;
}

} // namespace

namespace DescriptionText {

QString styledText(const QString &html)
{
    // The importer of a document without a parent resolves no resource:
    // an <img> stays an empty object and is never loaded.
    QTextDocument document;
    document.setHtml(html);

    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        blocks.append(blockText(block));
    // Empty paragraphs at either end carry nothing to read...
    while (!blocks.isEmpty() && blocks.constFirst().isEmpty())
        blocks.removeFirst();
    while (!blocks.isEmpty() && blocks.constLast().isEmpty())
        blocks.removeLast();
    QString text = blocks.join(QStringLiteral("<br>"));
    // So are breaks at either end.
    static const QLatin1String Break("<br>");
    while (text.startsWith(Break))
        text.remove(0, Break.size());
    while (text.endsWith(Break))
        text.chop(Break.size());
    return text;
}

} // namespace DescriptionText
