/*
 * Builds canned assistant replies without a server: the chosen mode yields either a fixed Markdown
 * text cut into server-sent text events, a 429 error body, or nothing but a stall, all returned as
 * one Stream value.
 */
#include "assistant/demoanswer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
QByteArray deltaEvent(const QString &piece)
{
    const QJsonObject data{{QStringLiteral("type"), QStringLiteral("response.output_text.delta")},
                           {QStringLiteral("delta"), piece}};
    // Compact JSON escapes the line breaks inside a piece, so the payload stays on one data line;
    // the blank line after it ends the event.
    return "event: response.output_text.delta\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}
} // namespace

namespace DemoAnswer {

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
    case Mode::Silent:
        s.stall = true;
        return s;
    case Mode::Complete:
    case Mode::Partial:
        break;
    }
    const QString answer = text();
    // Partial stops just before the third list item. The marker must stay word for word in text():
    // if it were missing, indexOf() would give -1, the loop would add no chunk and the stream
    // would only stall.
    const qsizetype end =
        mode == Mode::Partial ? answer.indexOf(QLatin1String("3. **The letter**")) : answer.size();
    constexpr qsizetype Piece = 24;
    // The last piece takes what is left: an end of 50 gives pieces of 24, 24 and 2 UTF-16 units.
    for (qsizetype at = 0; at < end; at += Piece)
        s.chunks.append(deltaEvent(answer.mid(at, qMin(Piece, end - at))));
    s.stall = mode == Mode::Partial;
    return s;
}

} // namespace DemoAnswer
