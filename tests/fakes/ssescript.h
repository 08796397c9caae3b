#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Builds the body of a server-sent event stream for the fake model server,
// with a chosen line end ("\n", "\r\n" or "\r").
class SseScript
{
public:
    explicit SseScript(QByteArray lineEnd = "\n")
        : m_end(std::move(lineEnd))
    {
    }

    // "event: <type>" (when given) and one "data:" line with the JSON, then a blank line.
    SseScript &event(const QByteArray &type, const QJsonObject &data);
    // One event whose data is given verbatim, possibly over several lines.
    SseScript &data(const QByteArray &text);
    SseScript &comment(const QByteArray &text);
    SseScript &done() { return data("[DONE]"); }
    // Bytes exactly as given.
    SseScript &raw(const QByteArray &bytes);

    // A Responses API output-text delta.
    SseScript &responsesDelta(const QString &text);
    // A Chat Completions chunk whose first choice carries the text.
    SseScript &chatDelta(const QString &text);

    // The events a Responses stream sends around its text: creation, a web
    // search, the message item opening; and, at the end, the annotation, the
    // closing events and the completed response carrying the whole text.
    // The closing event of a Responses stream alone.
    SseScript &responsesCompleted();
    SseScript &responsesIncomplete(const QString &reason);
    // A Chat Completions chunk that ends the first choice.
    SseScript &chatFinish(const QString &reason);
    // A Responses url_citation annotation event.
    SseScript &responsesCitation(const QString &url, const QString &title);

    SseScript &responsesPrelude();
    SseScript &responsesEpilogue(const QString &fullText);

    QByteArray body() const { return m_body; }
    operator QByteArray() const { return m_body; }

private:
    QByteArray m_end;
    QByteArray m_body;
};
