#pragma once

#include "assistant/aiserviceerror.h"
#include "assistant/answersources.h"
#include "assistant/sseparser.h"

#include <optional>

// The two streaming dialects of the model APIs: what one server-sent event
// of a Responses or a Chat Completions stream means for the answer.
enum class Dialect { Responses, ChatCompletions };

struct DecodedEvent
{
    // Unreadable: not JSON, an unknown type, or without the expected
    // fields; such an event is skipped.
    enum class Kind { Nothing, Text, End, Failure, Unreadable };
    Kind kind = Kind::Nothing;
    QString text;                        // Text: the next piece of the answer
    std::optional<AIServiceError> error; // Failure
    QString why;                         // Unreadable: what was wrong, for the log
    bool completes = false;              // End, or a Chat Completions choice with a finish_reason
    bool lengthLimit = false;            // the answer stopped at the model's output limit
    QList<AnswerSource> sources;         // url citations carried by the event
};

DecodedEvent decodeEvent(Dialect dialect, const SseParser::Event &event);
