/*
 * Appends server-sent events to one growing byte buffer, m_body, so the order of calls is the
 * order in the stream. The methods named after the Responses and Chat Completions formats build
 * JSON and hand it to event(), which adds the framing; data(), comment() and raw() write below
 * that level. Each method returns the script itself, so calls can be chained. Nothing checks that
 * a sequence makes sense: a caller who wants a full Responses stream puts the prelude first, then
 * the deltas, then one ending.
 */
#include "fakes/ssescript.h"

#include <QJsonArray>
#include <QJsonDocument>

// An empty type leaves out the "event:" line, which is how the Chat Completions chunks below are
// sent. With "\n" as line end, type "a" and the object {"b":1} give "event: a\ndata: {"b":1}\n\n".
SseScript &SseScript::event(const QByteArray &type, const QJsonObject &data)
{
    if (!type.isEmpty())
        m_body += "event: " + type + m_end;
    // Compact JSON escapes newlines inside strings, so the object fits on one "data:" line. The
    // second line end makes the blank line that tells a reader the event is complete.
    m_body += "data: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + m_end + m_end;
    return *this;
}

SseScript &SseScript::data(const QByteArray &text)
{
    // Splits at "\n" whatever line end the script uses: "a\nb" becomes two "data:" lines, which a
    // reader joins again with a newline. An empty text still gives one empty "data:" line.
    for (const QByteArray &line : text.split('\n'))
        m_body += "data: " + line + m_end;
    m_body += m_end;
    return *this;
}

SseScript &SseScript::comment(const QByteArray &text)
{
    // A line that starts with a colon is ignored by stream readers. No blank line follows, so a
    // comment neither ends an event nor starts one.
    m_body += ":" + text + m_end;
    return *this;
}

SseScript &SseScript::raw(const QByteArray &bytes)
{
    // No line end is added, so a test can stop in the middle of a line or an event.
    m_body += bytes;
    return *this;
}

// The item id and output index match the message that responsesPrelude() opens. The
// sequence_number is 10 for each delta, between the prelude's 0 to 8 and the epilogue's 90 to 94,
// so the order of deltas shows only in their place in the stream.
SseScript &SseScript::responsesDelta(const QString &text)
{
    return event("response.output_text.delta", QJsonObject{{"type", "response.output_text.delta"},
                                                           {"item_id", "msg_1"},
                                                           {"output_index", 1},
                                                           {"content_index", 0},
                                                           {"delta", text},
                                                           {"logprobs", QJsonArray()},
                                                           {"sequence_number", 10}});
}

// The finish_reason is JSON null, which marks the choice as still open; chatFinish() sends the
// chunk that gives a reason.
SseScript &SseScript::chatDelta(const QString &text)
{
    return event({}, QJsonObject{{"id", "chatcmpl-1"},
                                 {"object", "chat.completion.chunk"},
                                 {"model", "gpt-4.1"},
                                 {"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                    {"delta", QJsonObject{{"content", text}}},
                                                                    {"finish_reason", QJsonValue()}}}}});
}

// Output index 0 is the web search ws_1, opened and closed here; index 1 is the message msg_1,
// which stays open for the deltas. The sequence numbers run from 0 to 8.
SseScript &SseScript::responsesPrelude()
{
    const QJsonObject response{{"id", "resp_1"},
                               {"object", "response"},
                               {"status", "in_progress"},
                               {"model", "gpt-5.4-mini"},
                               {"output", QJsonArray()}};
    event("response.created", {{"type", "response.created"}, {"response", response}, {"sequence_number", 0}});
    event("response.in_progress",
          {{"type", "response.in_progress"}, {"response", response}, {"sequence_number", 1}});
    event("response.output_item.added",
          {{"type", "response.output_item.added"},
           {"output_index", 0},
           {"item", QJsonObject{{"id", "ws_1"}, {"type", "web_search_call"}, {"status", "in_progress"}}},
           {"sequence_number", 2}});
    event("response.web_search_call.in_progress",
          {{"type", "response.web_search_call.in_progress"}, {"item_id", "ws_1"}, {"sequence_number", 3}});
    event("response.web_search_call.searching",
          {{"type", "response.web_search_call.searching"}, {"item_id", "ws_1"}, {"sequence_number", 4}});
    event("response.web_search_call.completed",
          {{"type", "response.web_search_call.completed"}, {"item_id", "ws_1"}, {"sequence_number", 5}});
    event("response.output_item.done",
          {{"type", "response.output_item.done"},
           {"output_index", 0},
           {"item", QJsonObject{{"id", "ws_1"},
                                {"type", "web_search_call"},
                                {"status", "completed"},
                                {"action", QJsonObject{{"type", "search"}, {"query", "book summary"}}}}},
           {"sequence_number", 6}});
    event("response.output_item.added",
          {{"type", "response.output_item.added"},
           {"output_index", 1},
           {"item", QJsonObject{{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}}},
           {"sequence_number", 7}});
    // The text part opens empty, as its content arrives through responsesDelta().
    return event("response.content_part.added", {{"type", "response.content_part.added"},
                                                 {"item_id", "msg_1"},
                                                 {"part", QJsonObject{{"type", "output_text"}, {"text", ""}}},
                                                 {"sequence_number", 8}});
}

// The caller passes the joined text of the deltas sent before; it is not compared with them. The
// same text is repeated in each closing event, so a reader may take it from the deltas or from any
// of these.
SseScript &SseScript::responsesEpilogue(const QString &fullText)
{
    // The cited range 0 to 4 is fixed and not measured on fullText, so it lies inside the text
    // only from four characters on.
    const QJsonObject annotation{{"type", "url_citation"},
                                 {"start_index", 0},
                                 {"end_index", 4},
                                 {"url", "https://example.org/book"},
                                 {"title", "A page about the book"}};
    event("response.output_text.annotation.added", {{"type", "response.output_text.annotation.added"},
                                                    {"item_id", "msg_1"},
                                                    {"annotation_index", 0},
                                                    {"annotation", annotation},
                                                    {"sequence_number", 90}});
    event("response.output_text.done", {{"type", "response.output_text.done"},
                                        {"item_id", "msg_1"},
                                        {"text", fullText},
                                        {"sequence_number", 91}});
    // One part object goes into the part's closing event and, through the message, into the item's
    // closing event and the completed response, so text and citation agree in all three.
    const QJsonObject part{
        {"type", "output_text"}, {"text", fullText}, {"annotations", QJsonArray{annotation}}};
    event("response.content_part.done", {{"type", "response.content_part.done"},
                                         {"item_id", "msg_1"},
                                         {"part", part},
                                         {"sequence_number", 92}});
    const QJsonObject message{{"id", "msg_1"}, {"type", "message"}, {"content", QJsonArray{part}}};
    event("response.output_item.done", {{"type", "response.output_item.done"},
                                        {"output_index", 1},
                                        {"item", message},
                                        {"sequence_number", 93}});
    return event("response.completed",
                 {{"type", "response.completed"},
                  {"response", QJsonObject{{"id", "resp_1"},
                                           {"status", "completed"},
                                           {"output", QJsonArray{message}},
                                           {"usage", QJsonObject{{"output_tokens", 42}}}}},
                  {"sequence_number", 94}});
}

// The output is empty here, so a reader gets its text from the deltas alone.
SseScript &SseScript::responsesCompleted()
{
    return event(
        "response.completed",
        {{"type", "response.completed"},
         {"response", QJsonObject{{"id", "resp_1"}, {"status", "completed"}, {"output", QJsonArray()}}}});
}

// The reason ends up in incomplete_details inside the response, not at the top level of the event.
SseScript &SseScript::responsesIncomplete(const QString &reason)
{
    return event("response.incomplete",
                 {{"type", "response.incomplete"},
                  {"response", QJsonObject{{"id", "resp_1"},
                                           {"status", "incomplete"},
                                           {"incomplete_details", QJsonObject{{"reason", reason}}},
                                           {"output", QJsonArray()}}}});
}

// The empty delta adds no text. This ends the choice but not the stream: the "[DONE]" marker needs
// a separate done().
SseScript &SseScript::chatFinish(const QString &reason)
{
    return event({}, QJsonObject{{"id", "chatcmpl-1"},
                                 {"object", "chat.completion.chunk"},
                                 {"choices",
                                  QJsonArray{QJsonObject{
                                      {"index", 0}, {"delta", QJsonObject()}, {"finish_reason", reason}}}}});
}

SseScript &SseScript::responsesCitation(const QString &url, const QString &title)
{
    QJsonObject annotation{{"type", "url_citation"}, {"start_index", 0}, {"end_index", 1}, {"url", url}};
    // An empty title leaves the key out, so the reader meets a missing title and not an empty
    // string.
    if (!title.isEmpty())
        annotation.insert("title", title);
    return event("response.output_text.annotation.added", {{"type", "response.output_text.annotation.added"},
                                                           {"item_id", "msg_1"},
                                                           {"annotation", annotation}});
}
