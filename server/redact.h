#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tomely {

// Takes the service's secret (the OpenAI key) out of text that came from
// the API, in every form in which it could have come back: as it is,
// percent-encoded, \u-escaped, and in base64 (both alphabets, at each of the
// three alignments, so also inside the base64 of "Bearer <key>" or of a
// whole header). A JSON text is also looked at string by string after
// decoding, so that any mix of escapes is found.
class Redactor
{
public:
    explicit Redactor(std::string_view secret);

    std::string redact(std::string text) const;
    bool containsSecret(std::string_view text) const;

    static constexpr std::string_view Mark = "[redacted]";

private:
    bool redactInPlace(std::string &text) const;
    std::vector<std::string> m_forms;
};

} // namespace tomely
