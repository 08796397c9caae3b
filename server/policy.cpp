/*
 * Decides what a client may ask of the model and rewrites what passes into the body sent upstream.
 * The request is parsed once, checked field by field, given its token limit and written out again
 * from the checked object, so the client's own bytes are not forwarded. The first failed check
 * ends the work with an error and no body. Beside this stand the checks of key and identifier made
 * before a body is read, the JSON form of errors, and the reading of token usage from the answer's
 * events.
 */
#include "policy.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tomely {

using nlohmann::json;

// The message must be valid UTF-8, or dump() throws; names quoted from a request are, because the
// JSON parser has checked them.
std::string errorBody(const ApiError &error)
{
    json body = {{"error", {{"message", error.message}, {"type", error.type}}}};
    // An empty code becomes null, so the field is present in every error.
    body["error"]["code"] = error.code.empty() ? json(nullptr) : json(error.code);
    return body.dump();
}

// No early exit, so the time depends on the length of a and not on where the texts differ: pass
// the presented text as a. Missing bytes of b count as zero, which is why the lengths must join
// in: otherwise "ab" followed by a zero byte would equal "ab".
bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Walk the presented text in full; the lengths join the difference.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= static_cast<unsigned char>(a[i]) ^ other;
    }
    return diff == 0;
}

bool isAppKey(const std::vector<std::string> &keys, std::string_view presented)
{
    bool match = false;
    // Goes on after a match, so the time does not tell which key fitted. With no keys configured,
    // nothing matches.
    for (const std::string &key : keys)
        match |= constantTimeEquals(presented, key);
    return match;
}

// Accepts the 8-4-4-4-12 form of a UUID in lower case only. Refusing capitals gives each
// identifier one spelling, and so one hash and one set of limits.
bool isClientIdentifier(std::string_view id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char ch = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (ch != '-')
                return false;
        } else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) {
            return false;
        }
    }
    return true;
}

namespace {

PolicyResult refuse(std::string message, std::string code)
{
    PolicyResult r;
    r.error = ApiError{400, std::move(message), "invalid_request_error", std::move(code)};
    return r;
}

// What the app sends, and nothing more: every other field is refused, so
// that no request buys more than one capped, streamed answer (`n`, a
// background run, a faster tier) or reaches what the app never uses (stored
// prompts and files, earlier responses, functions).
bool allowedField(Endpoint endpoint, const std::string &name)
{
    // max_tokens is let in here although applyPolicy renames it before the body goes out.
    static const char *const responses[] = {
        "model", "input", "instructions", "tools", "stream", "max_output_tokens", "max_tokens"};
    static const char *const chat[] = {"model",      "messages",      "stream", "max_completion_tokens",
                                       "max_tokens", "stream_options"};
    if (endpoint == Endpoint::Responses)
        return std::find(std::begin(responses), std::end(responses), name) != std::end(responses);
    return std::find(std::begin(chat), std::end(chat), name) != std::end(chat);
}

// The parts of one message's content the app may send: one kind of text part.
constexpr std::size_t MaxPartsPerMessage = 16;

// A text, or a list of text parts of the given type; adds the text's bytes.
bool isTextContent(const json &content, const char *partType, std::size_t &textBytes)
{
    // May have added to textBytes before it returns false, so the sum counts only when the whole
    // conversation is accepted.
    if (content.is_string()) {
        textBytes += content.get_ref<const std::string &>().size();
        return true;
    }
    if (!content.is_array() || content.empty() || content.size() > MaxPartsPerMessage)
        return false;
    for (const json &part : content) {
        // Exactly two members, with type and text both found below, leaves no room for a third
        // field.
        if (!part.is_object() || part.size() != 2)
            return false;
        const auto type = part.find("type");
        const auto text = part.find("text");
        if (type == part.end() || *type != partType || text == part.end() || !text->is_string())
            return false;
        textBytes += text->get_ref<const std::string &>().size();
    }
    return true;
}

// The two failures are kept apart because each gets its own message and code.
enum class Conversation { Ok, BadShape, TooLong };

// A conversation as the app sends it: questions and answers in order, ending
// with the question to answer. For Responses the system text goes in
// `instructions`, so only user and assistant turns (an item may say it is a
// message); for Chat Completions one system message may lead.
Conversation checkConversation(Endpoint endpoint, const json &messages, const Config::Policy &policy,
                               std::size_t &textBytes)
{
    if (!messages.is_array() || messages.empty())
        return Conversation::BadShape;
    // Checked before the walk, so an overlong list costs no work on its items.
    if (messages.size() > static_cast<std::size_t>(policy.maxMessages))
        return Conversation::TooLong;
    const bool responses = endpoint == Endpoint::Responses;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const json &m = messages[i];
        if (!m.is_object())
            return Conversation::BadShape;
        const auto role = m.find("role");
        const auto content = m.find("content");
        if (role == m.end() || !role->is_string() || content == m.end())
            return Conversation::BadShape;
        const std::string &name = role->get_ref<const std::string &>();
        const bool last = i + 1 == messages.size();
        const char *partType = nullptr;
        // Picks the part type by role and place; what fits no branch is refused. For Chat
        // Completions, system, user, assistant, user passes, while user, assistant fails because
        // the last turn must be the user's, and a lone system message fails for the same reason.
        // Strict alternation is not required: two user turns in a row pass.
        if (name == "user")
            partType = responses ? "input_text" : "text";
        else if (name == "assistant" && !last)
            partType = responses ? "output_text" : "text";
        else if (name == "system" && !responses && i == 0 && !last)
            partType = "text";
        else
            return Conversation::BadShape;
        if (!isTextContent(*content, partType, textBytes))
            return Conversation::BadShape;
        // Any further member is refused, except a type of "message" on a Responses item.
        for (const auto &[key, value] : m.items())
            if (key != "role" && key != "content" && !(responses && key == "type" && value == "message"))
                return Conversation::BadShape;
    }
    return Conversation::Ok;
}

} // namespace

PolicyResult applyPolicy(Endpoint endpoint, std::string_view text, const Config::Policy &policy)
{
    if (text.size() > policy.maxBodyBytes)
        return refuse("The request body is too large.", "request_too_large");
    // With exceptions off, bad JSON comes back as a discarded value. A key given twice ends up as
    // one value, the same one that is checked and sent.
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return refuse("The request body is not a JSON object.", "invalid_json");

    const auto model = body.find("model");
    if (model == body.end() || !model->is_string())
        return refuse("The request names no model.", "model_missing");
    const std::string modelName = model->get<std::string>();
    if (std::find(policy.models.begin(), policy.models.end(), modelName) == policy.models.end())
        return refuse("The model " + modelName + " is not offered by this service.", "model_not_allowed");

    // A missing field is refused like false, since it does not ask for a stream.
    const auto stream = body.find("stream");
    if (stream == body.end() || !stream->is_boolean() || !stream->get<bool>())
        return refuse("Only streamed answers are served.", "stream_required");

    for (const auto &[key, value] : body.items()) {
        if (!allowedField(endpoint, key))
            return refuse("The field " + key + " is not offered by this service.", "field_not_allowed");
    }

    // Token limits: capped, and set when missing so that no answer runs unbounded.
    const char *limitKey = endpoint == Endpoint::Responses ? "max_output_tokens" : "max_completion_tokens";
    // All three names can be tried for both endpoints, as those an endpoint does not offer were
    // refused above. With a cap of 1000, 5000 becomes 1000, 300 stays and 0 is refused. So is 1e3,
    // which parses as a floating-point number, and so is a whole number too big for int64_t, which
    // turns negative in the conversion.
    for (const char *key : {"max_output_tokens", "max_completion_tokens", "max_tokens"}) {
        const auto value = body.find(key);
        if (value == body.end())
            continue;
        if (!value->is_number_integer() || value->get<int64_t>() < 1)
            return refuse(std::string(key) + " must be a positive whole number.", "invalid_token_limit");
        if (value->get<int64_t>() > policy.maxOutputTokens)
            *value = policy.maxOutputTokens;
    }
    if (endpoint == Endpoint::Responses) {
        // Not a field of that API: taken as the limit it means.
        if (const auto legacy = body.find("max_tokens"); legacy != body.end()) {
            // Runs after the capping, so the copied value is already within bounds. An explicit
            // max_output_tokens wins and max_tokens is just dropped. The iterator survives the
            // insertion because the JSON object is a std::map.
            if (!body.contains(limitKey))
                body[limitKey] = *legacy;
            body.erase("max_tokens");
        }
    }
    // Chat Completions may keep max_tokens as its only limit; it was capped above.
    if (!body.contains(limitKey) && !body.contains("max_tokens"))
        body[limitKey] = policy.maxOutputTokens;

    // What the model reads: a text, or a conversation of text, within bounds.
    std::size_t textBytes = 0;
    // Stays Ok for a plain text input. The verdict is acted on only after instructions are read,
    // so an error there is reported first.
    Conversation conversation = Conversation::Ok;
    if (endpoint == Endpoint::Responses) {
        const auto input = body.find("input");
        if (input == body.end())
            conversation = Conversation::BadShape;
        else if (input->is_string())
            textBytes += input->get_ref<const std::string &>().size();
        else
            conversation = checkConversation(endpoint, *input, policy, textBytes);
        if (const auto instructions = body.find("instructions"); instructions != body.end()) {
            if (!instructions->is_string())
                return refuse("instructions must be text.", "input_not_allowed");
            // Counts towards the same total as the conversation, so long text cannot be moved here
            // to pass the bound.
            textBytes += instructions->get_ref<const std::string &>().size();
        }
    } else {
        const auto messages = body.find("messages");
        conversation = messages == body.end() ? Conversation::BadShape
                                              : checkConversation(endpoint, *messages, policy, textBytes);
    }
    if (conversation == Conversation::TooLong)
        return refuse("A conversation may hold at most " + std::to_string(policy.maxMessages) + " messages.",
                      "too_many_messages");
    if (conversation == Conversation::BadShape)
        return refuse(
            endpoint == Endpoint::Responses
                ? "input must be text, or user and assistant messages of text ending with a question."
                : "messages must be user and assistant messages of text (after one system message), "
                  "ending with a question.",
            "input_not_allowed");
    if (textBytes > policy.maxTextBytes) {
        PolicyResult r;
        r.error = ApiError{
            413, "The request's text is longer than " + std::to_string(policy.maxTextBytes) + " bytes.",
            "invalid_request_error", "request_too_large"};
        return r;
    }

    // Only Responses requests get here with tools, as the field list for Chat Completions lacks
    // it. An empty list passes.
    if (const auto tools = body.find("tools"); tools != body.end()) {
        if (!tools->is_array())
            return refuse("tools must be a list.", "invalid_tools");
        for (const json &tool : *tools) {
            if (!tool.is_object() || tool.value("type", std::string()) != "web_search")
                return refuse("Only the web_search tool is offered by this service.", "tool_not_allowed");
        }
    }

    // Replaces whatever the client sent, so that the stream's last chunk carries the usage
    // outputTokensIn looks for.
    if (endpoint == Endpoint::ChatCompletions)
        body["stream_options"] = {{"include_usage", true}};

    PolicyResult r;
    r.body = body.dump();
    r.model = modelName;
    return r;
}

// Returns the output token count of one event's JSON, or nothing if it has none. Both
// {"usage":{"completion_tokens":42}} and {"response":{"usage":{"output_tokens":42}}} give 42. A
// null usage counts as absent.
std::optional<int64_t> outputTokensIn(std::string_view data)
{
    // Cheap test first: nearly every event is a delta without usage.
    if (data.find("\"usage\"") == std::string_view::npos)
        return std::nullopt;
    const json event = json::parse(data, nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return std::nullopt;
    const json *usage = nullptr;
    if (auto it = event.find("usage"); it != event.end() && it->is_object())
        usage = &*it; // Chat Completions: the last chunk
    else if (auto r = event.find("response"); r != event.end() && r->is_object()) {
        if (auto u = r->find("usage"); u != r->end() && u->is_object())
            usage = &*u; // Responses: response.completed / response.incomplete
    }
    if (!usage)
        return std::nullopt;
    for (const char *key : {"output_tokens", "completion_tokens"}) {
        if (auto v = usage->find(key); v != usage->end() && v->is_number_integer())
            return v->get<int64_t>();
    }
    return std::nullopt;
}

} // namespace tomely
