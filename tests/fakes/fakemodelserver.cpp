/*
 * Checks the key first, then picks an answer by method and path, and last stamps the delay on
 * whatever was chosen. FakeHttpServer calls the handler for a request, so changes a test makes to
 * the key, models, answer or delay apply from the next request on. Streamed answers are built
 * whole as an SSE script before being handed back.
 */
#include "fakes/fakemodelserver.h"

#include "fakes/ssescript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

FakeModelServer::FakeModelServer(QObject *parent)
    : FakeHttpServer(parent)
{
    setHandler([this](const RecordedRequest &request) { return answerTo(request); });
}

ScriptedResponse FakeModelServer::answerTo(const RecordedRequest &request) const
{
    // The delay is set here, outside the routing, so the 401 and 404 answers wait as long as the
    // successful ones.
    ScriptedResponse response = respondTo(request);
    response.delayBeforeMs = delayBeforeMs;
    return response;
}

ScriptedResponse FakeModelServer::respondTo(const RecordedRequest &request) const
{
    if (!requiredKey.isEmpty() && request.header("authorization") != "Bearer " + requiredKey.toUtf8()) {
        // Skips the seven characters of "Bearer ", so "Bearer abc" is quoted as "abc". A missing
        // header gives an empty quote.
        const QByteArray sent = request.header("authorization").mid(7);
        const QJsonObject error{
            {"error",
             QJsonObject{{"message", QStringLiteral("Incorrect API key provided: %1. You can find your "
                                                    "API key in your account settings.")
                                         .arg(QString::fromUtf8(sent))},
                         {"type", "invalid_request_error"},
                         {"code", "invalid_api_key"}}}};
        return ScriptedResponse::json(401, QJsonDocument(error).toJson(QJsonDocument::Compact));
    }
    const QByteArray path = request.path();
    if (request.method == "GET" && path == "/v1/models") {
        QJsonArray data;
        for (const QString &id : models)
            data.append(QJsonObject{{"id", id}, {"object", "model"}, {"owned_by", "library"}});
        return ScriptedResponse::json(
            200,
            QJsonDocument(QJsonObject{{"object", "list"}, {"data", data}}).toJson(QJsonDocument::Compact));
    }
    if (request.method == "POST" && path == "/v1/responses") {
        SseScript script;
        script.responsesPrelude();
        for (const QString &piece : answer)
            script.responsesDelta(piece);
        // The epilogue takes the joined text: "Dune is " and "about spice." become "Dune is about
        // spice."
        script.responsesEpilogue(answer.join(QString()));
        return ScriptedResponse::eventStream(script);
    }
    if (request.method == "POST" && path == "/v1/chat/completions") {
        SseScript script;
        for (const QString &piece : answer)
            script.chatDelta(piece);
        script.done();
        return ScriptedResponse::eventStream(script);
    }
    return ScriptedResponse::json(404, R"({"error":{"message":"not found"}})");
}
