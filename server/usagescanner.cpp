/*
 * Finds the output token count in an SSE stream handed over in pieces that may be cut anywhere.
 * feed() splits the pieces into lines and shows each finished one to look(), while append() keeps
 * an unfinished line in m_line until its newline comes. The counts last from call to call and are
 * not reset, so a scanner follows a single answer.
 */
#include "usagescanner.h"

#include "policy.h"

#include <cstring>
#include <optional>

namespace tomely {
namespace {

constexpr std::size_t MaxLineBytes = std::size_t{1024} * 1024;

} // namespace

void UsageScanner::feed(const char *data, std::size_t size)
{
    const char *end = data + size;
    while (data < end) {
        const char *newline = static_cast<const char *>(std::memchr(data, '\n', std::size_t(end - data)));
        if (newline && m_line.empty() && !m_skipping) {
            // A whole line in the piece, the usual case: looked at where it is.
            const std::string_view line(data, std::size_t(newline - data));
            if (line.find('\r') == std::string_view::npos) {
                look(line);
                data = newline + 1;
                continue;
            }
        }
        append(data, newline ? newline : end);
        if (!newline)
            break;
        if (!m_skipping)
            look(m_line);
        m_line.clear();
        m_skipping = false;
        data = newline + 1;
    }
}

void UsageScanner::look(std::string_view line)
{
    if (line.substr(0, 5) != "data:")
        return;
    const std::string_view data = line.substr(5);
    if (data.find("\"delta\"") != std::string_view::npos) {
        ++m_deltas; // a delta carries no usage
        return;
    }
    if (std::optional<int64_t> t = outputTokensIn(data)) {
        // A later usage replaces an earlier one; they are not added up.
        m_tokens = *t;
        m_sawUsage = true;
    }
}

void UsageScanner::append(const char *from, const char *to)
{
    if (m_skipping)
        return;
    // An over-long line is given up whole: its memory is freed and m_skipping drops the rest until
    // feed() meets the newline.
    if (m_line.size() + std::size_t(to - from) > MaxLineBytes) {
        m_skipping = true;
        m_line.clear();
        m_line.shrink_to_fit();
        return;
    }
    for (const char *cr; (cr = static_cast<const char *>(std::memchr(from, '\r', std::size_t(to - from))));
         from = cr + 1)
        m_line.append(from, cr);
    m_line.append(from, to);
}

} // namespace tomely
