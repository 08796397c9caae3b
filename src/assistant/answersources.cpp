#include "assistant/answersources.h"

#include <QRegularExpression>
#include <algorithm>

namespace AnswerSources {

void merge(QList<AnswerSource> &into, const QList<AnswerSource> &more)
{
    for (const AnswerSource &source : more) {
        if (source.url.isEmpty())
            continue;
        if (std::none_of(into.cbegin(), into.cend(),
                         [&source](const AnswerSource &known) { return known.url == source.url; }))
            into.append(source);
    }
}

QList<AnswerSource> webLinks(const QString &markdown)
{
    // [text](address "title"), and <address> autolinks; "![" is an image.
    static const QRegularExpression link(
        QStringLiteral(R"((!?)\[([^\]\n]*)\]\(\s*<?(https?://[^\s)>]+)>?[^)\n]*\)|<(https?://[^>\s]+)>)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression emphasis(QStringLiteral("[*_`]"));
    QList<AnswerSource> links;
    for (auto it = link.globalMatch(markdown); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1) == QLatin1String("!"))
            continue;
        QString title = match.captured(2);
        title.remove(emphasis);
        merge(links, {AnswerSource{match.captured(3).isEmpty() ? match.captured(4) : match.captured(3),
                                   title.trimmed()}});
    }
    return links;
}

} // namespace AnswerSources
