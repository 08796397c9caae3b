#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tomely {

// One JSON object per line. Nothing secret is ever passed in: no keys, no
// bodies, the client identifier only as its hash.
void logEvent(std::string_view level, std::string_view message);

struct AccessRecord
{
    std::string_view method;
    std::string_view path;
    int status = 0;
    std::string_view outcome; // ok, unauthorized, rate_limited, rejected, upstream_error, cancelled, ...
    std::string client;       // hashed identifier, or empty
    std::string_view model;
    uint64_t bytes = 0;
    double durationMs = 0;
    double firstByteMs = -1; // upstream latency to first byte, when there was one
};
void logAccess(const AccessRecord &record);

// A short, stable, non-reversible name for a client identifier (also the
// name under which its limits are kept).
std::string hashedClient(std::string_view id);

// Hex SHA-1, for naming Lua scripts.
std::string sha1Hex(std::string_view text);

} // namespace tomely
