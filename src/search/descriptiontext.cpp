#include "search/descriptiontext.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace {

QString escaped(QString text)
{
    // Images and other embedded objects have no text of their own.
    text.remove(QChar::ObjectReplacementCharacter);
    // Escaping comes before the two replacements: the other way round, the "<br>" put in for a
    // line separator would itself be escaped and show as text.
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
        // A fragment holding only an image is empty by now and must not leave an empty pair of
        // tags.
        if (text.isEmpty())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (format.fontItalic())
            text = QStringLiteral("<i>") + text + QStringLiteral("</i>");
        // Weights above Medium, such as DemiBold, count as bold. Text that is both comes out as
        // <b><i>x</i></b>.
        if (format.fontWeight() > QFont::Medium)
            text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
        out += text;
    }
    return out;
}

bool isOneOf(QStringView name, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

} // namespace

namespace DescriptionText {

QString boundedHtml(const QString &html)
{
    QStringView in(html);
    if (in.size() > MaxHtmlLength) {
        in = in.left(MaxHtmlLength);
        // A '<' after the last '>' means the cut fell inside a tag, so that piece goes too: "abc
        // <b" becomes "abc ". With neither character present both searches give -1 and nothing
        // more is cut.
        const qsizetype lastOpen = in.lastIndexOf(QLatin1Char('<'));
        if (lastOpen > in.lastIndexOf(QLatin1Char('>')))
            in = in.left(lastOpen);
    }
    QString out;
    out.reserve(in.size());
    QList<QString> open; // names of the elements kept open, innermost last
    qsizetype i = 0;
    while (i < in.size()) {
        const qsizetype lt = in.indexOf(QLatin1Char('<'), i);
        const qsizetype gt = lt < 0 ? -1 : in.indexOf(QLatin1Char('>'), lt + 1);
        // No complete tag is left, so the rest is copied as it stands.
        if (gt < 0) {
            out += in.mid(i);
            break;
        }
        out += in.mid(i, lt - i);
        i = gt + 1;
        const QStringView tag = in.mid(lt + 1, gt - lt - 1);
        const bool closing = tag.startsWith(QLatin1Char('/'));
        qsizetype end = closing ? 1 : 0;
        while (end < tag.size() && tag.at(end).isLetterOrNumber())
            ++end;
        // The name is lower-cased for the comparisons below: "</P >" gives the tag "/P " and the
        // name "p".
        const QString name = tag.mid(closing ? 1 : 0, end - (closing ? 1 : 0)).toString().toLower();
        const QStringView whole = in.mid(lt, gt - lt + 1);
        if (name.isEmpty()) { // comments, declarations, a lone "<"
            out += whole;
            continue;
        }
        // Only opening tags leave a separator: "<tr><td>A</td><td>B</td></tr>" becomes "<br> A B".
        if (isOneOf(name,
                    {"table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "colgroup", "col"})) {
            // Tables cost the importer dearly when nested: their text stays.
            if (!closing)
                out +=
                    isOneOf(name, {"tr", "table", "caption"}) ? QStringLiteral("<br>") : QStringLiteral(" ");
            continue;
        }
        if (closing) {
            // Closing an element also forgets the ones left open inside it: with p, b and i open,
            // "</b>" leaves only p. A closing tag that matches no open element is dropped.
            const qsizetype at = open.lastIndexOf(name);
            if (at >= 0) {
                open.resize(at);
                out += whole;
            }
            continue;
        }
        // These have no closing tag. If they were tracked, sixteen <br> would fill MaxDepth and
        // later opening tags would be lost.
        const bool empty = tag.endsWith(QLatin1Char('/')) ||
                           isOneOf(name, {"br", "img", "hr", "input", "meta", "link", "area", "base", "wbr",
                                          "source", "param", "embed", "track"});
        if (empty) {
            out += whole;
            continue;
        }
        // A new paragraph or item ends the one before it.
        if (!open.isEmpty() && open.last() == name && isOneOf(name, {"p", "li", "dt", "dd", "option"}))
            open.removeLast();
        if (open.size() >= MaxDepth)
            continue;
        open.append(name);
        out += whole;
    }
    return out;
}

QString styledText(const QString &html)
{
    // The importer of a document without a parent resolves no resource:
    // an <img> stays an empty object and is never loaded.
    QTextDocument document;
    document.setHtml(boundedHtml(html));

    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        blocks.append(blockText(block));
    // Empty paragraphs at either end carry nothing to read...
    while (!blocks.isEmpty() && blocks.constFirst().isEmpty())
        blocks.removeFirst();
    while (!blocks.isEmpty() && blocks.constLast().isEmpty())
        blocks.removeLast();
    // Empty blocks between others stay as blank lines: "a", "" and "b" give "a<br><br>b".
    QString text = blocks.join(QStringLiteral("<br>"));
    // So are breaks at either end.
    static const QLatin1String Break("<br>");
    // A block with just a line separator is "<br>" and not empty, so it gets past the loops above
    // and is trimmed here.
    while (text.startsWith(Break))
        text.remove(0, Break.size());
    while (text.endsWith(Break))
        text.chop(Break.size());
    return text;
}

} // namespace DescriptionText

QString DescriptionText::plainText(const QString &html)
{
    QTextDocument document;
    document.setHtml(boundedHtml(html));
    // The raw text keeps characters such as the no-break space as they were
    // written; only the document's own separators become line breaks.
    QString text = document.toRawText();
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}
