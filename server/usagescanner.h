#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tomely {

// Follows the SSE lines passing through, to find the usage of a finished
// answer, and counts the deltas: an answer that ends without its usage (cut
// off, or its client gone) is counted at a token a delta, about what the API
// sends in each. Holds one line at most.
class UsageScanner
{
public:
    void feed(const char *data, std::size_t size);
    int64_t tokens() const { return m_tokens; }
    bool sawUsage() const { return m_sawUsage; }
    // The output tokens to count: the usage when it came, else the estimate.
    int64_t counted() const { return m_sawUsage ? m_tokens : m_deltas; }
    bool midLine() const { return !m_line.empty() || m_skipping; }

private:
    void look(std::string_view line);
    // Adds a piece of a line without its '\r's, up to the limit.
    void append(const char *from, const char *to);

    std::string m_line;
    bool m_skipping = false;
    int64_t m_tokens = 0;
    int64_t m_deltas = 0;
    bool m_sawUsage = false;
};

} // namespace tomely
