/*
 * Builds the service's settings in layers: the defaults in Config, then the TOML file, then
 * environment variables, each layer replacing what the one before set. A single table of entries
 * ties a section and key to a member of the Config being filled, and both the file and the
 * environment are matched against it, so a setting added there is known to both. Checks that
 * involve finished values, and the loading of secrets, come after the layers. The first problem
 * found ends the loading with a message and no Config.
 */
#include "config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <toml++/toml.h>
#include <unistd.h>

namespace tomely {
namespace {

// One configuration entry: where it lives in the file and how to set it from
// a TOML node or from the text of an environment variable.
struct Field
{
    const char *section;
    const char *key;
    // Both setters return false for a value of the wrong kind or out of range; the caller turns
    // that into an error naming the setting.
    std::function<bool(const toml::node &)> fromToml;
    std::function<bool(const std::string &)> fromText;
};

bool parseInt(const std::string &text, int64_t &out)
{
    // Without this an empty text would pass as 0, since strtoll would stop at once on the
    // terminating null that the check below accepts.
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: "80x" stops at the x and is refused.
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

// An integer entry whose value must lie in [min, max]; `set` stores it.
Field rangedField(const char *section, const char *key, int64_t min, int64_t max,
                  std::function<void(int64_t)> store)
{
    // Both setters below hold a copy of this one, so the file and the environment get the same
    // bounds, both ends included. The target is written only once the value has passed.
    auto set = [store = std::move(store), min, max](int64_t v) {
        if (v < min || v > max)
            return false;
        store(v);
        return true;
    };
    return {section, key,
            [set](const toml::node &n) {
                auto v = n.value<int64_t>();
                return v && set(*v);
            },
            [set](const std::string &s) {
                int64_t v = 0;
                return parseInt(s, v) && set(v);
            }};
}

template <class T> Field intField(const char *section, const char *key, T &target, int64_t min, int64_t max)
{
    // The cast loses nothing only while [min, max] fits T, as 0 to 65535 does for a uint16_t port;
    // keep that true for each new entry. The target is held by reference and has to outlive the
    // Field.
    return rangedField(section, key, min, max, [&target](int64_t v) { target = static_cast<T>(v); });
}

// A duration in milliseconds, from one millisecond to a day.
Field millisField(const char *section, const char *key, Millis &target)
{
    // The upper bound is 86,400,000 ms. Zero is refused, so a timeout can't be switched off this
    // way.
    return rangedField(section, key, 1, 24LL * 3600 * 1000, [&target](int64_t v) { target = Millis(v); });
}

Field stringField(const char *section, const char *key, std::string &target)
{
    return {section, key,
            [&target](const toml::node &n) {
                auto v = n.value<std::string>();
                if (!v)
                    return false;
                target = *v;
                return true;
            },
            [&target](const std::string &s) {
                // Any text is accepted, the empty one too, so a variable set to nothing clears a
                // default or a value from the file.
                target = s;
                return true;
            }};
}

// A list in TOML, comma-separated in the environment.
Field listField(const char *section, const char *key, std::vector<std::string> &target)
{
    return {section, key,
            [&target](const toml::node &n) {
                const toml::array *a = n.as_array();
                if (!a)
                    return false;
                // Collected apart and moved in at the end, so an element that is not a string
                // leaves the target as it was. The list replaces the default entries and does not
                // add to them.
                std::vector<std::string> out;
                for (const toml::node &e : *a) {
                    auto v = e.value<std::string>();
                    if (!v)
                        return false;
                    out.push_back(*v);
                }
                target = std::move(out);
                return true;
            },
            [&target](const std::string &s) {
                std::vector<std::string> out;
                std::stringstream in(s);
                std::string item;
                // Empty items are dropped but spaces are kept: "a,, b" gives "a" and " b". An
                // empty text gives an empty list.
                while (std::getline(in, item, ','))
                    if (!item.empty())
                        out.push_back(item);
                target = std::move(out);
                return true;
            }};
}

// Ties every entry to a member of c by reference, so c must stay in place for as long as the
// entries are used. An entry's name in the environment follows from its section and key, so
// renaming either renames the variable too.
std::vector<Field> fields(Config &c)
{
    return {
        stringField("server", "address", c.server.address),
        intField("server", "port", c.server.port, 0, 65535),
        millisField("server", "header_timeout_ms", c.server.headerTimeout),
        millisField("server", "body_timeout_ms", c.server.bodyTimeout),
        millisField("server", "write_timeout_ms", c.server.writeTimeout),
        millisField("server", "shutdown_grace_ms", c.server.shutdownGrace),
        intField("server", "max_connections", c.server.maxConnections, 1, 1000000),
        intField("server", "instance_count", c.server.instanceCount, 1, 1000),
        intField("server", "threads", c.server.threads, 0, 256),
        stringField("server", "tls_cert_file", c.server.tlsCertFile),
        stringField("server", "tls_key_file", c.server.tlsKeyFile),
        listField("auth", "app_keys", c.auth.appKeys),
        stringField("upstream", "url", c.upstream.url),
        stringField("upstream", "api_key_file", c.upstream.apiKeyFile),
        stringField("upstream", "api_key_env", c.upstream.apiKeyEnv),
        stringField("upstream", "ca_file", c.upstream.caFile),
        millisField("upstream", "connect_timeout_ms", c.upstream.connectTimeout),
        millisField("upstream", "first_byte_timeout_ms", c.upstream.firstByteTimeout),
        millisField("upstream", "idle_timeout_ms", c.upstream.idleTimeout),
        intField("upstream", "pool_size", c.upstream.poolSize, 0, 100000),
        intField("policy", "max_body_bytes", c.policy.maxBodyBytes, 1, int64_t{16} * 1024 * 1024),
        intField("policy", "max_text_bytes", c.policy.maxTextBytes, 1, int64_t{16} * 1024 * 1024),
        intField("policy", "max_messages", c.policy.maxMessages, 1, 100000),
        listField("policy", "models", c.policy.models),
        intField("policy", "max_output_tokens", c.policy.maxOutputTokens, 1, 10000000),
        intField("limits", "requests_per_minute", c.limits.requestsPerMinute, 0, 1000000000),
        intField("limits", "requests_per_day", c.limits.requestsPerDay, 0, 1000000000),
        intField("limits", "open_streams", c.limits.openStreams, 0, 1000000),
        intField("limits", "global_requests_per_second", c.limits.globalRequestsPerSecond, 0, 1000000000),
        intField("limits", "output_tokens_per_day", c.limits.outputTokensPerDay, 0, 1000000000000LL),
        millisField("limits", "stream_lease_ms", c.limits.leaseTtl),
        stringField("redis", "host", c.redis.host),
        intField("redis", "port", c.redis.port, 1, 65535),
        stringField("redis", "password_env", c.redis.passwordEnv),
        stringField("redis", "key_prefix", c.redis.keyPrefix),
        millisField("redis", "timeout_ms", c.redis.timeout),
        millisField("redis", "retry_interval_ms", c.redis.retryInterval),
    };
}

std::string envName(const Field &f)
{
    // For example, "server" and "port" give TOMELY_SERVICE_SERVER_PORT.
    std::string name = std::string("TOMELY_SERVICE_") + f.section + "_" + f.key;
    for (char &ch : name)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name;
}

std::string trimmed(std::string s)
{
    // Strips the end first, then counts the blanks in front, so "  key\n" becomes "key" and a text
    // of blanks alone becomes empty.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

} // namespace

ConfigResult loadConfig(const std::string &path)
{
    Config c;
    std::vector<Field> all = fields(c);

    if (!path.empty()) {
        toml::table root;
        try {
            // toml++ reports an unreadable file and a syntax error alike as parse_error, so both
            // end in the message below.
            root = toml::parse_file(path);
        } catch (const toml::parse_error &error) {
            return {std::nullopt,
                    "cannot read the configuration " + path + ": " + std::string(error.description())};
        }
        for (auto &&[sectionName, sectionNode] : root) {
            const toml::table *section = sectionNode.as_table();
            // Every setting lives in a section, so a plain value at the top level, such as port =
            // 1, is refused by its name.
            if (!section)
                return {std::nullopt, "unknown setting " + std::string(sectionName.str())};
            for (auto &&[keyName, node] : *section) {
                bool known = false;
                for (Field &f : all) {
                    if (sectionName.str() == f.section && keyName.str() == f.key) {
                        known = true;
                        if (!f.fromToml(node))
                            return {std::nullopt,
                                    "invalid value for " + std::string(f.section) + "." + f.key};
                    }
                }
                if (!known)
                    return {std::nullopt, "unknown setting " + std::string(sectionName.str()) + "." +
                                              std::string(keyName.str())};
            }
        }
    }

    // A variable of ours that sets nothing is a mistake (a misspelt name):
    // said at once rather than run with the value it meant to change.
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // An entry reads NAME=value; without an equals sign find gives npos and the whole entry is
        // taken as the name.
        const std::string name(text.substr(0, text.find('=')));
        if (name.rfind("TOMELY_SERVICE_", 0) != 0)
            continue;
        if (std::none_of(all.begin(), all.end(), [&](const Field &f) { return envName(f) == name; }))
            return {std::nullopt, "unknown setting in the environment: " + name};
    }

    // Runs after the file so that the environment wins. A variable that is set but empty still
    // counts: a string becomes empty, while a number is refused.
    for (Field &f : all) {
        const std::string name = envName(f);
        if (const char *value = std::getenv(name.c_str())) {
            if (!f.fromText(value))
                return {std::nullopt, "invalid value in " + name};
        }
    }

    // True when exactly one of the two is empty. Checked only now, as one may come from the file
    // and the other from the environment.
    if (c.server.tlsCertFile.empty() != c.server.tlsKeyFile.empty())
        return {std::nullopt,
                "server.tls_cert_file and server.tls_key_file go together: set both or neither"};

    // The default list has an entry, so this is reached only when a setting emptied it, for
    // example a variable holding just a comma.
    if (c.auth.appKeys.empty())
        return {std::nullopt, "auth.app_keys is empty: no app could use the service"};

    {
        const std::string &url = c.upstream.url;
        const std::size_t rest = url.rfind("https://", 0) == 0 ? 8 : url.rfind("http://", 0) == 0 ? 7 : 0;
        if (rest == 0 || url.size() == rest || url[rest] == '/' || url[rest] == ':')
            return {std::nullopt, "upstream.url must be an http:// or https:// address with a host: " + url};
    }

    if (!c.upstream.apiKeyFile.empty()) {
        std::error_code ec;
        // With the error code given, a failed lookup returns false instead of throwing, so a
        // missing path and a directory get the same message.
        if (!std::filesystem::is_regular_file(c.upstream.apiKeyFile, ec))
            return {std::nullopt, "the key file " + c.upstream.apiKeyFile + " is not a file"};
        std::ifstream in(c.upstream.apiKeyFile);
        if (!in)
            return {std::nullopt, "cannot read the key file " + c.upstream.apiKeyFile};
        std::stringstream text;
        text << in.rdbuf();
        // Trimmed because a text file usually ends in a line break, which is no part of the key.
        // Once a file is named, the variable is not looked at, even if the file turns out blank.
        c.apiKey = trimmed(text.str());
    } else if (!c.upstream.apiKeyEnv.empty()) {
        // An unset variable is no error here: the key stays empty and the loading still succeeds.
        if (const char *value = std::getenv(c.upstream.apiKeyEnv.c_str()))
            c.apiKey = trimmed(value);
    }
    if (!c.redis.passwordEnv.empty()) {
        // Taken exactly as it stands, blanks included, unlike the API key.
        if (const char *value = std::getenv(c.redis.passwordEnv.c_str()))
            c.redisPassword = value;
    }
    // Moving c out is fine at this point, as the entries that refer to it are not used again.
    return {std::move(c), {}};
}

} // namespace tomely
