#pragma once

#include <QList>
#include <QString>

// A web page behind an answer: one the model cited, or a link in its text.
struct AnswerSource
{
    QString url;
    QString title; // may be empty
    bool operator==(const AnswerSource &) const = default;
};

// The pages behind an answer, each address once, in the order found.
namespace AnswerSources {

// Appends the sources of `more` whose address `into` does not hold yet.
void merge(QList<AnswerSource> &into, const QList<AnswerSource> &more);
// The web links (http and https) of a Markdown text, once per address, in the
// order they appear; images are left out.
QList<AnswerSource> webLinks(const QString &markdown);
// What the screen lists under an answer: the cited pages, then the links of
// its text (once it is finished: `withLinks`), web pages only (http and https
// with a host), each named by its title or else its host.
QList<AnswerSource> shown(const QList<AnswerSource> &cited, const QString &markdown, bool withLinks);

} // namespace AnswerSources
