#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tomely {

// Follows the SSE lines passing through, to find the usage of a finished
// answer. Holds one line at most.
class UsageScanner
{
public:
    void feed(const char *data, std::size_t size);
    int64_t tokens() const { return m_tokens; }
    bool midLine() const { return !m_line.empty() || m_skipping; }

private:
    void look(std::string_view line);
    // Adds a piece of a line without its '\r's, up to the limit.
    void append(const char *from, const char *to);

    std::string m_line;
    bool m_skipping = false;
    int64_t m_tokens = 0;
};

} // namespace tomely
