#pragma once

#include "config.h"

#include <optional>
#include <string>
#include <string_view>

namespace tomely {

// An answer in the shape of OpenAI's errors, so that the app's texts for
// 401, 429 and the rest apply unchanged.
struct ApiError
{
    int status = 400;
    std::string message;
    std::string type = "invalid_request_error";
    std::string code;
};
std::string errorBody(const ApiError &error);

// Equal in time that depends only on the presented key's length.
bool constantTimeEquals(std::string_view a, std::string_view b);
// Checks every configured key, without stopping at a match.
bool isAppKey(const std::vector<std::string> &keys, std::string_view presented);
// The installation identifier the app sends: a lowercase UUID (8-4-4-4-12).
bool isClientIdentifier(std::string_view id);

enum class Endpoint { Responses, ChatCompletions };

struct PolicyResult
{
    std::string body; // the request to send upstream
    std::string model;
    std::optional<ApiError> error;
};

// Checks a request body against the policy and returns the body to forward:
// the token limit capped (and set when missing); for Chat Completions the
// usage is asked for, so that the day's output budget can be counted.
PolicyResult applyPolicy(Endpoint endpoint, std::string_view body, const Config::Policy &policy);

// Reads the output token count from one SSE data line of either API, or
// nothing when the line carries no usage.
std::optional<int64_t> outputTokensIn(std::string_view data);

} // namespace tomely
