/*
 * Writes the service's log as one JSON object a line, events to stderr and access records to
 * stdout, and makes the hex digests used as names. Both log calls build a JSON value and pass it
 * to one writer, which flushes every line. Both digest calls share one helper that cuts the hex
 * text to the length asked for.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace tomely {
namespace {

std::string timestamp()
{
    // Read once, so that the seconds and the milliseconds belong to the same instant.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

void writeLine(std::FILE *to, const nlohmann::json &line)
{
    // Bytes that are not UTF-8 are replaced, since dump() would otherwise throw on a path holding
    // them. The newline joins the text first, so one fwrite carries the whole line and threads
    // cannot mix theirs.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// Gives two digits a byte until hexChars is reached, so hexChars should be even: 16 keeps the
// first 8 of SHA-256's 32 bytes.
std::string digestHex(const EVP_MD *md, std::string_view text, std::size_t hexChars)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size && out.size() < hexChars; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace

void logEvent(std::string_view level, std::string_view message)
{
    writeLine(stderr, {{"ts", timestamp()}, {"level", level}, {"msg", message}});
}

void logAccess(const AccessRecord &r)
{
    nlohmann::json line = {{"ts", timestamp()},  {"method", r.method},   {"path", r.path},
                           {"status", r.status}, {"outcome", r.outcome}, {"bytes", r.bytes},
                           {"ms", r.durationMs}};
    if (!r.client.empty())
        line["client"] = r.client;
    if (!r.model.empty())
        line["model"] = r.model;
    if (r.firstByteMs >= 0)
        line["upstream_first_byte_ms"] = r.firstByteMs;
    writeLine(stdout, line);
}

std::string hashedClient(std::string_view id)
{
    // Fetched once: an implicit fetch by name on every request takes the
    // library's global locks.
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digestHex(sha256, id, 16);
}

std::string sha1Hex(std::string_view text)
{
    return digestHex(EVP_sha1(), text, 40);
}

} // namespace tomely
