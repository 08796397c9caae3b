#pragma once

#include "fakes/fakehttpserver.h"

#include <QStringList>

// An OpenAI-compatible API on 127.0.0.1, standing in for the OpenAI API and
// for a local model server. Below apiBase() (".../v1"):
// - GET /models lists `models`;
// - POST /responses streams `answer` as Responses events;
// - POST /chat/completions streams `answer` as Chat Completions chunks;
// - anything else is a 404.
// With `requiredKey` set, a request without "Authorization: Bearer
// <requiredKey>" gets a 401 whose message quotes the key it was sent, as
// OpenAI's does. Every request is recorded in `requests`.
class FakeModelServer : public FakeHttpServer
{
    Q_OBJECT

public:
    explicit FakeModelServer(QObject *parent = nullptr);

    QUrl apiBase() const { return url(QStringLiteral("/v1")); }

    QStringList models{QStringLiteral("llama3.2:3b"), QStringLiteral("qwen2.5:7b")};
    QStringList answer{QStringLiteral("Dune is "), QStringLiteral("about spice.")};
    QString requiredKey;
    int delayBeforeMs = 0; // before each answer

private:
    ScriptedResponse answerTo(const RecordedRequest &request) const;
    ScriptedResponse respondTo(const RecordedRequest &request) const;
};
