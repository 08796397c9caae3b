// tomely-service: the key-protecting AI service the app talks to.
//
//   tomely-service [--config FILE] | --version | --help
//
// Settings come from the TOML file and TOMELY_SERVICE_* variables; the OpenAI
// key from upstream.api_key_file or the variable named by upstream.api_key_env.

#include "config.h"
#include "log.h"
#include "service.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    std::string configPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            configPath = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: tomely-service [--config FILE]\n"
                      "       tomely-service --version\n\n"
                      "The key-protecting AI service of the Tomely app. Settings come from the TOML\n"
                      "file (see service.example.toml) and TOMELY_SERVICE_<SECTION>_<KEY> variables;\n"
                      "the OpenAI key from upstream.api_key_file or the variable upstream.api_key_env.\n"
                      "SIGTERM stops it gracefully.");
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("tomely-service " TOMELY_VERSION);
            return 0;
        } else {
            // Nothing else is taken from the command line: a key there would be
            // visible to every user of the machine.
            std::fprintf(stderr, "unknown argument (see --help)\n");
            return 2;
        }
    }

    tomely::ConfigResult loaded = tomely::loadConfig(configPath);
    if (!loaded.config) {
        tomely::logEvent("error", loaded.error);
        return 2;
    }
    const tomely::Config &config = *loaded.config;
    if (config.limits.leaseTtl <= std::max(config.upstream.firstByteTimeout, 2 * config.upstream.idleTimeout))
        tomely::logEvent("warning",
                         "limits.stream_lease_ms should exceed the first-byte timeout and twice the idle "
                         "timeout, or a slow answer may lose its lease");

    // Each stream holds two descriptors (the client's and the API's).
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const auto needed = rlim_t(2) * rlim_t(config.server.maxConnections) + 64;
        if (needed > files.rlim_cur)
            tomely::logEvent(
                "warning",
                "server.max_connections = " + std::to_string(config.server.maxConnections) + " needs about " +
                    std::to_string(needed) + " file descriptors (two a stream), more than the limit of " +
                    std::to_string(files.rlim_cur) + ": raise it (LimitNOFILE=) or lower max_connections");
    }

    tomely::Service service(config);
    if (!service.listen())
        return 1;
    tomely::logEvent("info", "listening on " + config.server.address + ":" + std::to_string(service.port()) +
                                 " with " + std::to_string(service.threads()) + " threads");
    service.run();
    tomely::logEvent("info", "stopped");
    return 0;
}
