/*
 * Builds a canned HTTP answer for one Mode: an error body, an open request without data, or the
 * Markdown of text() cut into server-sent events. stream() handles the failures and the silent
 * case first and returns early. The other modes share the loop that wraps slices of the text with
 * deltaEvent(), and the ones that run to an end add citations and one closing event. The order of
 * the chunks is the order of arrival, because the demo network's reply hands them out one by one.
 */
#include "demoanswer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Compact JSON keeps the data field on one line: a line break inside the piece is written as an
// escape. The empty line at the end is what closes an event in the stream format.
QByteArray deltaEvent(const QString &piece)
{
    const QJsonObject data{{QStringLiteral("type"), QStringLiteral("response.output_text.delta")},
                           {QStringLiteral("delta"), piece}};
    return "event: response.output_text.delta\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}
QByteArray citationEvent(const QString &url, const QString &title)
{
    const QJsonObject annotation{{QStringLiteral("type"), QStringLiteral("url_citation")},
                                 {QStringLiteral("url"), url},
                                 {QStringLiteral("title"), title}};
    const QJsonObject data{{QStringLiteral("type"), QStringLiteral("response.output_text.annotation.added")},
                           {QStringLiteral("annotation"), annotation}};
    return "event: response.output_text.annotation.added\ndata: " +
           QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}
} // namespace

namespace DemoAnswer {

// Read as UTF-8 for its dashes and curly apostrophe. stream() looks for the start of list item 3
// to cut the Partial answer, so a change to that item's bold heading must be made there too.
QString text()
{
    return QString::fromUtf8(
        "## A Story of First Impressions\n\n"
        "*Pride and Prejudice* follows **Elizabeth Bennet**, the sharp-witted second of five daughters, "
        "as she navigates manners, money and marriage in Regency England. Her first meeting with the "
        "wealthy **Mr. Darcy** goes badly: he seems proud, she is quick to judge.\n\n"
        "### The Turning Points\n\n"
        "1. **The Netherfield ball** – Darcy snubs Elizabeth, and she resolves to dislike him.\n"
        "2. **The first proposal** – Darcy proposes at Hunsford; Elizabeth refuses him, citing:\n"
        "   - his part in separating Jane and Bingley\n"
        "   - Wickham’s story of his cruelty\n"
        "3. **The letter** – Darcy explains himself, and Elizabeth begins to see her own prejudice.\n"
        "4. **Pemberley** – a chance visit shows her a kinder, changed Darcy.\n\n"
        "### The Bennet Sisters\n\n"
        "| Sister | Known for |\n"
        "|---|---|\n"
        "| Jane | gentleness and beauty |\n"
        "| Elizabeth | wit and independence |\n"
        "| Lydia | recklessness |\n\n"
        "The novel ends with two marriages built on understanding rather than first impressions. "
        "Read more at [Project Gutenberg](https://www.gutenberg.org/ebooks/1342).\n");
}

Stream stream(Mode mode)
{
    Stream s;
    s.contentType = "text/event-stream";
    switch (mode) {
    case Mode::RateLimited:
        s.status = 429;
        s.contentType = "application/json";
        s.chunks = {QByteArrayLiteral(R"({"error":{"message":"Rate limit reached.","type":"rate_limit"}})")};
        return s;
    // With stall set and no chunks, the reply reports status 200 and its content type, then stays
    // open until it is aborted.
    case Mode::Silent:
        s.stall = true;
        return s;
    case Mode::GatewayPage: {
        s.status = 502;
        s.contentType = "text/html";
        QByteArray page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>"
                          "<h1>502 Bad Gateway</h1>";
        // Sixty paragraphs of about 100 bytes each give a body of roughly 6 kB, sent as a single
        // chunk.
        for (int i = 1; i <= 60; ++i)
            page += "<p>Upstream node " + QByteArray::number(i) +
                    " did not answer in time; the request was retried on the next node of the pool.</p>";
        page += "<hr><center>gateway</center></body></html>";
        s.chunks = {page};
        return s;
    }
    case Mode::Complete:
    case Mode::Partial:
    case Mode::LengthLimit:
        break;
    }
    const QString answer = text();
    // Partial stops right before item 3, so items 1 and 2 go out whole. If the marker were not in
    // the text, indexOf() would return -1 and the loop would add no piece at all.
    const qsizetype end =
        mode == Mode::Partial ? answer.indexOf(QLatin1String("3. **The letter**")) : answer.size();
    constexpr qsizetype Piece = 24;
    // The last slice takes what is left: an end of 50 would give slices at 0, 24 and 48 with 24,
    // 24 and 2 characters.
    for (qsizetype at = 0; at < end; at += Piece)
        s.chunks.append(deltaEvent(answer.mid(at, qMin(Piece, end - at))));
    s.stall = mode == Mode::Partial;
    if (s.stall)
        return s;
    // Citations follow the complete text and come before the closing event; a Partial stream has
    // already returned without them.
    s.chunks.append(citationEvent(QStringLiteral("https://www.gutenberg.org/ebooks/1342"),
                                  QStringLiteral("Pride and Prejudice by Jane Austen | Project Gutenberg")));
    s.chunks.append(citationEvent(QStringLiteral("https://en.wikipedia.org/wiki/Pride_and_Prejudice"),
                                  QStringLiteral("Pride and Prejudice - Wikipedia")));
    // Both endings follow the same full text under status 200, so only this last event tells a
    // reader that the output limit was hit.
    if (mode == Mode::LengthLimit)
        s.chunks.append(QByteArrayLiteral("event: response.incomplete\ndata: "
                                          "{\"type\":\"response.incomplete\",\"response\":{\"status\":"
                                          "\"incomplete\",\"incomplete_details\":{\"reason\":"
                                          "\"max_output_tokens\"}}}\n\n"));
    else
        s.chunks.append(QByteArrayLiteral("event: response.completed\ndata: "
                                          "{\"type\":\"response.completed\",\"response\":"
                                          "{\"status\":\"completed\"}}\n\n"));
    return s;
}

} // namespace DemoAnswer
