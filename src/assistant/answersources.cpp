/*
 * Gathers candidate pages from citations and from a regular expression scan of the answer's
 * Markdown, then filters them for display. Both the scan and the final list go through one merge,
 * which compares addresses as exact strings, so the first entry for an address keeps its title.
 */
#include "assistant/answersources.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace AnswerSources {

void merge(QList<AnswerSource> &into, const QList<AnswerSource> &more)
{
    for (const AnswerSource &source : more) {
        if (source.url.isEmpty())
            continue;
        // Checked against the growing list, so repeats within `more` are dropped too.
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
        // The pattern takes in the "!" so that an image is matched whole; otherwise its
        // "[...](...)" part would pass as a link.
        if (match.captured(1) == QLatin1String("!"))
            continue;
        QString title = match.captured(2);
        // Marks inside words go too: "**my_page**" becomes "mypage".
        title.remove(emphasis);
        // Group 4 is set only for an autolink, which leaves the title empty.
        merge(links, {AnswerSource{match.captured(3).isEmpty() ? match.captured(4) : match.captured(3),
                                   title.trimmed()}});
    }
    return links;
}

QList<AnswerSource> shown(const QList<AnswerSource> &cited, const QString &markdown, bool withLinks)
{
    // Cited pages go first, so their titles win over link texts.
    QList<AnswerSource> all = cited;
    if (withLinks)
        merge(all, webLinks(markdown));
    QList<AnswerSource> pages;
    for (const AnswerSource &source : std::as_const(all)) {
        const QUrl url(source.url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Cited addresses have not passed the link pattern, so scheme and host are checked here.
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            continue;
        pages.append(AnswerSource{source.url, source.title.isEmpty() ? url.host() : source.title});
    }
    return pages;
}

} // namespace AnswerSources
