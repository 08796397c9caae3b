#pragma once

#include "serviceprotocol.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomely {

using Millis = std::chrono::milliseconds;

// Everything the service reads at start: the TOML file, then environment
// overrides (TOMELY_SERVICE_<SECTION>_<KEY>). The OpenAI key is read from a
// file or an environment variable only, never from the command line.
struct Config
{
    struct Server
    {
        std::string address = "127.0.0.1";
        uint16_t port = 8080;
        Millis headerTimeout{10000}; // whole request head, also the keep-alive wait
        Millis bodyTimeout{10000};   // whole request body
        Millis writeTimeout{30000};  // one write to a slow reader
        Millis shutdownGrace{20000}; // open streams may finish within this
        int maxConnections = 20000;
        int threads = 0;       // worker threads; 0: one per core it may run on
        int instanceCount = 1; // instances sharing the limits; divides them when Redis is away
        // HTTPS on the service's own port when both are set (PEM files: the
        // certificate chain and its private key); plain HTTP behind a load
        // balancer that ends TLS otherwise.
        std::string tlsCertFile;
        std::string tlsKeyFile;
    } server;

    struct Auth
    {
        std::vector<std::string> appKeys{ServiceProtocol::BuiltInAppKey};
    } auth;

    struct Upstream
    {
        std::string url = "https://api.openai.com";
        std::string apiKeyFile;                   // preferred
        std::string apiKeyEnv = "OPENAI_API_KEY"; // used when no file is set
        std::string caFile;                       // extra CA for a private upstream
        Millis connectTimeout{5000};
        Millis firstByteTimeout{60000};
        Millis idleTimeout{30000};
        int poolSize = 64; // idle connections kept for reuse
    } upstream;

    struct Policy
    {
        // A grounded request carries up to 64 KiB of the reader's own passages
        // after its prompt, a follow-up the turns before it: the text bound
        // holds both with room for the prompt and instructions, and the body
        // bound that text twice over, as JSON escapes (quotes, line breaks)
        // take up to two bytes for one.
        std::size_t maxBodyBytes = std::size_t{256} * 1024;
        std::size_t maxTextBytes = std::size_t{128} * 1024; // every text the model reads, decoded
        int maxMessages = 200;                              // in one conversation
        std::vector<std::string> models{"gpt-5.4-mini", "gpt-4o", "gpt-4.1", "o3", "o4-mini"};
        int64_t maxOutputTokens = 10000;
    } policy;

    struct Limits
    {
        int64_t requestsPerMinute = 20;
        int64_t requestsPerDay = 500;
        int64_t openStreams = 2;
        int64_t globalRequestsPerSecond = 100;
        int64_t outputTokensPerDay = 300000;
        Millis leaseTtl{90000}; // an open stream's lease, renewed while it runs
    } limits;

    struct Redis
    {
        std::string host = "127.0.0.1";
        uint16_t port = 6379;
        std::string passwordEnv; // name of a variable holding the password
        std::string keyPrefix = "tomely:";
        Millis timeout{500};
        Millis retryInterval{1000};
    } redis;

    // Loaded separately so that it never lands in a printout of the rest.
    std::string apiKey;
    std::string redisPassword;
};

struct ConfigResult
{
    std::optional<Config> config;
    std::string error; // when config is empty
};

// Reads the file (empty path: defaults only), applies the environment and
// loads the key.
ConfigResult loadConfig(const std::string &path);

} // namespace tomely
