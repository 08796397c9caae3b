/*
 * Decodes one server-sent event at a time into a DecodedEvent that says what it means for the
 * answer. decodeEvent deals with the end marker, parses the data as a JSON object and passes it to
 * the decoder of the stream's dialect, which builds its result with the small helpers for text,
 * failures and unreadable events. Nothing is remembered between events, so joining the pieces and
 * acting on completes, lengthLimit and sources is left to the caller. An event with nothing to
 * tell comes back as Kind::Nothing, which is no error.
 */
#include "assistant/aidialects.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The message of an error object, wherever the server put it: at the top
// level, or nested under "error" (an object or a plain text).
QString errorMessageOf(const QJsonObject &object)
{
    // The most specific place wins, and an empty message falls through to the next: {"error":
    // {"message": ""}, "message": "busy"} gives "busy". The result is empty when no place holds a
    // text, and the callers then put in their own wording.
    const QJsonValue nested = object.value(QLatin1String("error"));
    if (nested.isObject()) {
        const QString message = nested.toObject().value(QLatin1String("message")).toString();
        if (!message.isEmpty())
            return message;
    }
    if (nested.isString() && !nested.toString().isEmpty())
        return nested.toString();
    return object.value(QLatin1String("message")).toString();
}

DecodedEvent failure(AIServiceError::Kind kind, const QString &message)
{
    DecodedEvent d;
    d.kind = DecodedEvent::Kind::Failure;
    // The status code stays 0 and the body empty, since this failure came inside the stream and
    // not as an HTTP status.
    d.error = AIServiceError{kind, 0, {}, message};
    return d;
}

DecodedEvent serverError(QString message)
{
    if (message.isEmpty())
        message = QStringLiteral("The AI service reported an error.");
    return failure(AIServiceError::Kind::ServerError, message);
}

// The service ended the answer before it was done, for a reason other than
// its length limit: what arrived is no answer.
DecodedEvent stoppedByService()
{
    return failure(AIServiceError::Kind::StoppedByService,
                   QStringLiteral("The AI service stopped this answer before it finished."));
}

DecodedEvent unreadable(const QString &why)
{
    DecodedEvent d;
    d.kind = DecodedEvent::Kind::Unreadable;
    d.why = why;
    return d;
}

// A url_citation annotation as a source, once per address.
void addSource(QList<AnswerSource> &sources, const QJsonObject &annotation)
{
    if (annotation.value(QLatin1String("type")).toString() != QLatin1String("url_citation"))
        return;
    AnswerSources::merge(sources, {AnswerSource{annotation.value(QLatin1String("url")).toString(),
                                                annotation.value(QLatin1String("title")).toString()}});
}

DecodedEvent text(const QString &piece)
{
    DecodedEvent d;
    // An empty piece leaves the kind at Nothing, so a chunk that only opens or closes the answer
    // is not taken for text.
    if (!piece.isEmpty()) {
        d.kind = DecodedEvent::Kind::Text;
        d.text = piece;
    }
    return d;
}

DecodedEvent decodeChatCompletions(const QJsonObject &object)
{
    if (object.contains(QLatin1String("error")))
        return serverError(errorMessageOf(object));
    const QJsonValue choicesValue = object.value(QLatin1String("choices"));
    if (!choicesValue.isArray())
        return unreadable(QStringLiteral("a chunk without choices"));
    const QJsonArray choices = choicesValue.toArray();
    // An empty list is valid, as in a chunk that only reports usage, so it is ignored and not
    // called unreadable.
    if (choices.isEmpty())
        return {};
    // Only the first choice is read; further choices in the chunk are dropped.
    const QJsonObject choice = choices.first().toObject();
    DecodedEvent d =
        text(choice.value(QLatin1String("delta")).toObject().value(QLatin1String("content")).toString());
    // The reason is null until the last chunk of the choice. One event can carry both text and the
    // end, so completes must be checked whatever the kind: an empty delta with the reason "length"
    // gives Kind::Nothing with completes and lengthLimit both true.
    const QJsonValue reason = choice.value(QLatin1String("finish_reason"));
    if (reason.isString() && !reason.toString().isEmpty()) {
        // This returns a new event in place of d, so text in the same chunk is lost along with the
        // answer.
        if (reason.toString() == QLatin1String("content_filter"))
            return stoppedByService();
        d.completes = true;
        d.lengthLimit = reason.toString() == QLatin1String("length");
    }
    return d;
}

DecodedEvent decodeResponses(const QJsonObject &object, const QByteArray &eventType)
{
    // The type inside the data goes first; the name on the event's own line is used only where the
    // data has none.
    QString type = object.value(QLatin1String("type")).toString();
    if (type.isEmpty())
        type = QString::fromUtf8(eventType);
    if (type == QLatin1String("response.output_text.delta")) {
        const QJsonValue delta = object.value(QLatin1String("delta"));
        if (!delta.isString())
            return unreadable(QStringLiteral("a text delta without its text"));
        return text(delta.toString());
    }
    if (type == QLatin1String("response.output_text.annotation.added")) {
        DecodedEvent d;
        addSource(d.sources, object.value(QLatin1String("annotation")).toObject());
        return d;
    }
    if (type == QLatin1String("error"))
        return serverError(errorMessageOf(object));
    if (type == QLatin1String("response.failed")) {
        // The failed response keeps its error one level down, so the response object is searched
        // and not the event. The default is set here because serverError would otherwise fill in
        // its more general sentence.
        QString message = errorMessageOf(object.value(QLatin1String("response")).toObject());
        if (message.isEmpty())
            message = QStringLiteral("The response failed.");
        return serverError(message);
    }
    if (type == QLatin1String("response.completed") || type == QLatin1String("response.incomplete")) {
        const QJsonObject response = object.value(QLatin1String("response")).toObject();
        DecodedEvent d;
        if (type == QLatin1String("response.incomplete")) {
            const QString reason = response.value(QLatin1String("incomplete_details"))
                                       .toObject()
                                       .value(QLatin1String("reason"))
                                       .toString();
            // Only the output limit counts as a usable end. Any other reason, a missing one
            // included, makes the event a failure.
            if (reason != QLatin1String("max_output_tokens"))
                return stoppedByService();
            d.lengthLimit = true;
        }
        d.kind = DecodedEvent::Kind::End;
        d.completes = true;
        // The final output repeats the citations; a client that missed an
        // annotation event still gets them.
        const QJsonArray output = response.value(QLatin1String("output")).toArray();
        // Missing levels read as empty arrays, so an output item without content adds nothing.
        // d.sources starts empty here, so merging removes repeats within this event only, not
        // those the caller already has from earlier events.
        for (const QJsonValue &item : output) {
            const QJsonArray content = item.toObject().value(QLatin1String("content")).toArray();
            for (const QJsonValue &part : content) {
                const QJsonArray annotations = part.toObject().value(QLatin1String("annotations")).toArray();
                for (const QJsonValue &annotation : annotations)
                    addSource(d.sources, annotation.toObject());
            }
        }
        return d;
    }
    // The API's other events (creation, progress, search, item and part
    // boundaries) carry nothing the answer needs.
    if (type.startsWith(QLatin1String("response.")))
        return {};
    // The type comes from the server and is cut to 60 characters to keep the log line short.
    return unreadable(type.isEmpty() ? QStringLiteral("an event without a type")
                                     : QStringLiteral("an event of unknown type ") + type.left(60));
}

} // namespace

DecodedEvent decodeEvent(Dialect dialect, const SseParser::Event &event)
{
    // This must come before the parse: the marker is not valid JSON and would be reported as
    // unreadable. It ends a stream of either dialect.
    if (event.data == "[DONE]") {
        DecodedEvent d;
        d.kind = DecodedEvent::Kind::End;
        d.completes = true;
        return d;
    }
    const QJsonDocument document = QJsonDocument::fromJson(event.data);
    // Valid JSON that is not an object, such as an array, is refused here too. The first 40 bytes
    // are quoted for the log.
    if (!document.isObject())
        return unreadable(QStringLiteral("not JSON: ") + QString::fromUtf8(event.data.left(40)));
    return dialect == Dialect::ChatCompletions ? decodeChatCompletions(document.object())
                                               : decodeResponses(document.object(), event.type);
}
