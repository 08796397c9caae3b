/*
 * Gives the two proxies one face for the benchmark: start() writes a configuration into a run
 * directory, spawns the program on a free port and waits until it answers; stop() ends it. Memory,
 * CPU and waiting time are summed over what processes() returns, which is the spawned process
 * itself for the service but the worker processes for nginx. After a start() that returned false
 * the child may still be running, so stop() is needed then too.
 */
#pragma once

// The proxies under test: tomely-service and nginx, started and stopped
// for each run.

#include "loadclient.h"

namespace servicebench {

// ---------------------------------------------------------------------------
// The proxies

struct Proxy
{
    std::string name;
    uint16_t port = 0;
    // Still -1 if nothing was started, and stop() then does nothing.
    pid_t pid = -1;
    std::string log;
    virtual ~Proxy() = default;
    // The processes that carry the load. The three sums below go through this, so a proxy with
    // several processes overrides only this one.
    virtual std::vector<pid_t> processes() const { return {pid}; }
    long rss() const
    {
        long sum = 0;
        for (pid_t p : processes())
            sum += rssKb(p);
        return sum;
    }
    // A running total since the processes began: the cost of one run is the difference between two
    // readings.
    double cpu() const
    {
        double sum = 0;
        for (pid_t p : processes())
            sum += runSeconds(p);
        return sum;
    }
    double wait() const
    {
        double sum = 0;
        for (pid_t p : processes())
            sum += waitSeconds(p);
        return sum;
    }
    virtual void stop() { stopChild(pid); }
};

struct ServiceProxy : Proxy
{
    bool start(const fs::path &dir, uint16_t upstreamPort, uint16_t redisPort, int threads)
    {
        name = "tomely-service";
        port = freePort();
        const fs::path keyFile = dir / "openai-key";
        // The temporary stream closes at the end of this statement, so the key is on disk before
        // the permissions are narrowed to the owner.
        std::ofstream(keyFile) << "sk-bench-not-a-real-key\n";
        fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
        // Limits far above the load: they are counted in Redis all the same.
        std::ofstream conf(dir / "service.toml");
        // The upstream timeouts of 120000 ms equal the load client's default timeout of 120 s.
        conf << "[server]\naddress = \"127.0.0.1\"\nport = " << port
             << "\nheader_timeout_ms = 60000\nbody_timeout_ms = 60000\nwrite_timeout_ms = 120000\n"
                "shutdown_grace_ms = 1000\nmax_connections = 100000\nthreads = "
             << threads
             << "\n\n"
                "[auth]\napp_keys = [\""
             << AppKey << "\"]\n\n[upstream]\nurl = \"http://127.0.0.1:" << upstreamPort
             << "\"\napi_key_file = \"" << keyFile.string()
             << "\"\nfirst_byte_timeout_ms = 120000\nidle_timeout_ms = 120000\npool_size = 1024\n\n"
                "[limits]\nrequests_per_minute = 1000000000\nrequests_per_day = 1000000000\n"
                "open_streams = 1000000\nglobal_requests_per_second = 1000000000\n"
                "output_tokens_per_day = 1000000000000\nstream_lease_ms = 600000\n\n"
                "[redis]\nport = "
             << redisPort << "\ntimeout_ms = 5000\n";
        // Flushes the file: the child must not read half a configuration.
        conf.close();
        log = (dir / "service.log").string();
        // The last argument pins the service to g_proxyCpus, as it does for nginx, so both are
        // compared on the same cores.
        pid = spawn({g_serviceBinary, "--config", (dir / "service.toml").string()}, log, {}, true);
        if (!waitForPort(port, 15s))
            return false;
        // Ready once Redis is in use (the limits are then shared ones).
        const auto end = std::chrono::steady_clock::now() + 15s;
        // This wait has 15 s of its own after those for the port, so a start may take about 30 s
        // before it gives up.
        while (std::chrono::steady_clock::now() < end) {
            if (httpGet(port, "/healthz").find("\"status\":\"ok\"") != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

struct NginxProxy : Proxy
{
    bool start(const std::string &binary, const fs::path &dir, uint16_t upstreamPort, rlim_t files)
    {
        name = "nginx";
        port = freePort();
        // nginx creates its temporary directories at start, but not missing parents. All five are
        // named in the configuration, so nothing is written to its built-in paths.
        for (const char *sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
            fs::create_directories(dir / sub);
        std::ofstream conf(dir / "nginx.conf");
        // With "daemon off" the spawned process stays the master; otherwise it would fork and
        // exit, and `pid` would lead nowhere. There is one worker per proxy core, so cores 0, 1
        // and 2 give three; unpinned it is two.
        conf << "daemon off;\nworker_processes " << (g_proxyCpus.empty() ? 2 : g_proxyCpus.size()) << ";\n";
        if (geteuid() == 0)
            if (const passwd *pw = getpwuid(geteuid()))
                conf << "user " << pw->pw_name << ";\n"; // else its workers would run as nobody
        // The connections per worker follow the file limit up to 30000: a limit of 1024 gives
        // 1024, one of 100000 gives 30000. A proxied stream takes two of them, one to the client
        // and one to the upstream. HTTP/1.1 and the emptied Connection header are what let
        // "keepalive" reuse upstream connections, and with buffering off each delta is passed on
        // as it comes.
        conf << "worker_rlimit_nofile " << files << ";\npid " << (dir / "nginx.pid").string()
             << ";\nerror_log " << (dir / "error.log").string() << " warn;\n"
             << "events {\n    worker_connections " << std::min<rlim_t>(files, 30000) << ";\n}\n"
             << "http {\n    access_log off;\n"
             << "    client_body_temp_path " << (dir / "body").string() << ";\n"
             << "    proxy_temp_path " << (dir / "proxy").string() << ";\n"
             << "    fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
             << "    uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
             << "    scgi_temp_path " << (dir / "scgi").string() << ";\n"
             << "    upstream fake {\n        server 127.0.0.1:" << upstreamPort
             << ";\n        keepalive 512;\n    }\n"
             << "    server {\n        listen 127.0.0.1:" << port << " backlog=4096;\n"
             << "        location / {\n            proxy_pass http://fake;\n"
             << "            proxy_http_version 1.1;\n            proxy_set_header Connection \"\";\n"
             << "            proxy_buffering off;\n            proxy_read_timeout 300s;\n"
             << "            proxy_send_timeout 300s;\n        }\n    }\n}\n";
        conf.close();
        log = (dir / "error.log").string();
        // "-e" sends errors to the log even before the configuration is read. What nginx prints to
        // its standard streams goes to stderr.log instead.
        pid = spawn({binary, "-p", dir.string() + "/", "-c", (dir / "nginx.conf").string(), "-e", log},
                    (dir / "stderr.log").string(), {}, true);
        return waitForPort(port, 15s);
    }
    std::vector<pid_t> processes() const override { return childrenOf(pid); } // the workers
    void stop() override
    {
        // Listed before the master is stopped: once it is gone, its orphans get another parent and
        // childrenOf() would not find them.
        const std::vector<pid_t> workers = childrenOf(pid);
        stopChild(pid); // fast shutdown: the workers end with the master
        for (pid_t w : workers)
            if (kill(w, 0) == 0)
                kill(w, SIGKILL);
    }
};

} // namespace servicebench
