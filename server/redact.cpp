/*
 * Finds one secret in text and replaces it with Mark, also where it was base64, percent or JSON
 * escaped. The constructor derives the list of encoded forms once, and every later search walks
 * that list. Text that parses as JSON is first redacted string by string in decoded form, then all
 * text gets a plain pass.
 */
#include "redact.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tomely {
namespace {

std::string base64(std::string_view bytes, bool url)
{
    const char *alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char ch : bytes) {
        // Under six bits are pending before each byte, so older bits may fall off the top unread.
        // The cast keeps a negative char from setting them all.
        bits = (bits << 8) | uint8_t(ch);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 63];
        }
    }
    // Two or four bits left over are padded with zeros on the right, and no '=' is written: the
    // byte 0x41 gives "QQ".
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 63];
    return out;
}

// The characters of the secret's base64 that depend on its bytes alone,
// when it starts `offset` bytes into a group of three.
std::string base64Core(std::string_view secret, std::size_t offset, bool url)
{
    const std::string padded = std::string(offset, '\0') + std::string(secret) + std::string(2, '\0');
    const std::string encoded = base64(padded, url);
    // Rounds the start up and the end down, dropping characters that share bits with a
    // neighbouring byte. With offset 1 and 8 secret bytes, first is 13 / 6 = 2 and end is 72 / 6 =
    // 12, so ten characters remain.
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + secret.size()) / 6;
    return encoded.substr(first, end - first);
}

enum class Escape { Unreserved, Alphanumeric, All };

// Percent-encoded (keeping the unreserved characters, or only letters and
// digits), or every character as a JSON \u escape.
std::string escaped(std::string_view secret, const char *hex, Escape how)
{
    const bool all = how == Escape::All;
    std::string out;
    for (const char ch : secret) {
        const auto c = uint8_t(ch);
        // The two sets differ for a secret such as "a-b": it stays as it is, or becomes "a%2Db".
        const bool kept = how == Escape::Unreserved
                              ? std::isalnum(c) || ch == '-' || ch == '_' || ch == '.' || ch == '~'
                              : std::isalnum(c) != 0;
        if (!all && kept) {
            out += ch;
        } else {
            out += all ? "\\u00" : "%";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Walks a JSON value, redacting each string (and name) in its decoded form.
bool redactJson(nlohmann::json &value, const std::function<bool(std::string &)> &redact)
{
    bool changed = false;
    if (value.is_string()) {
        changed = redact(value.get_ref<std::string &>());
    } else if (value.is_array()) {
        for (auto &element : value)
            changed |= redactJson(element, redact);
    } else if (value.is_object()) {
        // Names cannot be changed in place, so the object is rebuilt. If two names become equal,
        // the later value replaces the earlier.
        nlohmann::json out = nlohmann::json::object();
        for (auto &[key, element] : value.items()) {
            std::string name = key;
            changed |= redact(name);
            changed |= redactJson(element, redact);
            out[name] = std::move(element);
        }
        value = std::move(out);
    }
    return changed;
}

} // namespace

Redactor::Redactor(std::string_view secret)
{
    // An empty form would match at every position.
    if (secret.empty())
        return;
    m_forms.emplace_back(secret);
    for (const bool url : {false, true})
        for (std::size_t offset = 0; offset < 3; ++offset)
            m_forms.push_back(base64Core(secret, offset, url));
    for (const char *hex : {"0123456789ABCDEF", "0123456789abcdef"}) {
        for (const Escape how : {Escape::Unreserved, Escape::Alphanumeric, Escape::All})
            m_forms.push_back(escaped(secret, hex, how));
    }
    // Longest first, so that a longer form is not half replaced by a shorter one.
    std::sort(m_forms.begin(), m_forms.end(),
              [](const auto &a, const auto &b) { return a.size() > b.size(); });
    m_forms.erase(std::unique(m_forms.begin(), m_forms.end()), m_forms.end());
    // Short forms would also match unrelated text. This applies to the plain secret too.
    std::erase_if(m_forms, [](const std::string &form) { return form.size() < 8; });
}

bool Redactor::redactInPlace(std::string &text) const
{
    bool changed = false;
    for (const std::string &form : m_forms) {
        // The search resumes behind the inserted Mark, so the loop ends even if Mark contained the
        // form.
        for (std::size_t at = text.find(form); at != std::string::npos;
             at = text.find(form, at + Mark.size())) {
            text.replace(at, form.size(), Mark);
            changed = true;
        }
    }
    return changed;
}

std::string Redactor::redact(std::string text) const
{
    if (m_forms.empty())
        return text;
    // Decoding exposes forms broken up by escapes, such as a base64 '/' written as "\/". Unchanged
    // JSON keeps its original layout.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded() && redactJson(value, [this](std::string &s) { return redactInPlace(s); }))
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Still needed for text that is not JSON, and for numbers, which redactJson passes over.
    redactInPlace(text);
    return text;
}

bool Redactor::containsSecret(std::string_view text) const
{
    return std::any_of(m_forms.begin(), m_forms.end(),
                       [&](const std::string &form) { return text.find(form) != std::string_view::npos; });
}

} // namespace tomely
