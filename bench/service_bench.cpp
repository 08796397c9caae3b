// tomely-service under many concurrent streams, next to nginx as a plain
// reverse proxy (buffering off), both in front of the same local fake model
// API. Everything runs on 127.0.0.1: the fake API and the load client in this
// process (one thread each), a private redis-server, the service and nginx.
//
// For N concurrent streams it prints, per target (the fake API directly, the
// service, nginx):
//   - per-delta latency (fake's send to client's read, CLOCK_MONOTONIC) with
//     every stream paced, and what each proxy adds over the direct baseline;
//   - throughput with every stream at full speed (deltas/s, MB/s), the
//     proxy's CPU time, and the service/nginx ratio;
//   - memory per idle open stream (RSS with N streams open and idle minus the
//     RSS before, over N), each proxy freshly started.
// Figures only: targets are printed next to them, never enforced. The exit
// status is 1 only when streams through the service fail (or it cannot start).
//
//   service_bench [--quick] [--streams 1000,5000] [--deltas 50] [--interval-ms 50]
//                 [--full-deltas N] [--rounds 3] [--service-threads N]
//                 [--nginx PATH|--no-nginx] [--cpus 0,1] [--service PATH]
//
// The paced runs go round the targets --rounds times (direct, service, nginx,
// direct, ...) and pool each target's deltas, so that the machine's other
// load, which comes and goes, falls on all of them alike.
//
// --cpus pins both proxies to those cores (the service with one thread per
// core and nginx with one worker per core), and the load client, the fake API and
// Redis to the others, so that both proxies get the same cores and none of
// them competes with the load it is measured under.

#include "servicebench/proxies.h"

#include <sys/resource.h>

using namespace servicebench;

namespace {

// ---------------------------------------------------------------------------

struct Settings
{
    std::vector<int> streams{1000, 5000};
    int deltas = 50;
    int intervalMs = 50;
    int fullDeltas = 0; // per stream; 0: 200,000 deltas in all
    bool quick = false;
    int rounds = 3;
    int serviceThreads = 0; // 0: the service's default, one per core
    std::string nginx;
    bool noNginx = false;
    std::vector<int> cpus; // the proxies' cores; empty: not pinned
};

// Joins the failures into one table cell, with the total first: two timeouts and one reset give "3
// (reset: 1, timeout: 2)", in whatever order the container yields them. A run without failures
// gives a plain "0".
std::string errorText(const RunResult &r)
{
    if (r.errors.empty())
        return "0";
    std::string out = std::to_string(r.errorCount()) + " (";
    bool first = true;
    for (const auto &[what, count] : r.errors) {
        out += (first ? "" : ", ") + what + ": " + std::to_string(count);
        first = false;
    }
    return out + ")";
}

// Lifts the soft limit on open files up to the hard one, and stores in files what the process
// really ended up with. The caller warns from that number, and nginx is started with it.
void raiseFileLimit(rlim_t &files)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only a privileged process may raise the hard limit. If the kernel refuses, limit keeps its
    // old values and the step below still gains what the old hard limit allows.
    if (geteuid() == 0 && limit.rlim_max < 65536) {
        rlimit more{65536, 65536};
        if (setrlimit(RLIMIT_NOFILE, &more) == 0)
            limit = more;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back rather than assumed, because the call above may have been refused.
    getrlimit(RLIMIT_NOFILE, &limit);
    files = limit.rlim_cur;
}

} // namespace

int main(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value by advancing the loop's own i, so that the loop does not meet
        // the value again as an option. At the end of the command line it gives an empty string.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        // This overwrites the settings on the spot, so the order of options matters: "--quick
        // --deltas 30" runs 30 deltas, while "--deltas 30 --quick" runs 10.
        if (a == "--quick") {
            s.quick = true;
            s.streams = {200};
            s.deltas = 10;
            s.intervalMs = 20;
            s.fullDeltas = 50;
            s.rounds = 1;
        } else if (a == "--streams") {
            // The list replaces the default sizes instead of adding to them: "100,500" leaves
            // exactly those two.
            s.streams.clear();
            std::stringstream list(next());
            std::string n;
            while (std::getline(list, n, ','))
                s.streams.push_back(std::atoi(n.c_str()));
        } else if (a == "--deltas") {
            s.deltas = std::atoi(next().c_str());
        } else if (a == "--interval-ms") {
            s.intervalMs = std::atoi(next().c_str());
        } else if (a == "--full-deltas") {
            s.fullDeltas = std::atoi(next().c_str());
        } else if (a == "--rounds") {
            // At least one round, so that the pooled results hold a run for each target.
            s.rounds = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--service-threads") {
            s.serviceThreads = std::atoi(next().c_str());
        } else if (a == "--nginx") {
            s.nginx = next();
        } else if (a == "--no-nginx") {
            s.noNginx = true;
        } else if (a == "--service") {
            g_serviceBinary = next();
        } else if (a == "--cpus") {
            s.cpus = parseCpus(next());
        } else {
            std::fprintf(
                stderr,
                "usage: service_bench [--quick] [--streams 1000,5000] [--deltas 50] [--interval-ms 50]"
                " [--full-deltas N] [--rounds 3] [--service-threads N] [--nginx PATH|--no-nginx]"
                " [--cpus 0,1] [--service PATH]\n");
            return 2;
        }
    }
    if (!s.cpus.empty()) {
        // The proxies on those cores, everything else (this process's
        // threads, Redis) on the rest.
        cpu_set_t all;
        // Starts from the cores this process may use, which can be fewer than the machine has. A
        // core named in --cpus but not allowed here is dropped: with cores 0 to 3 allowed, "0,1,9"
        // gives the proxies 0 and 1 and leaves 2 and 3 for the rest.
        sched_getaffinity(0, sizeof all, &all);
        std::vector<int> proxy, rest;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &all))
                continue;
            (std::find(s.cpus.begin(), s.cpus.end(), c) != s.cpus.end() ? proxy : rest).push_back(c);
        }
        if (proxy.empty() || rest.empty()) {
            std::fprintf(stderr, "--cpus %s: needs some of this machine's cores, and some left over\n",
                         cpuText(s.cpus).c_str());
            return 2;
        }
        g_proxyCpus = proxy;
        const cpu_set_t others = cpuSet(rest);
        // New threads and child processes inherit this mask, so it has to be set before the fake
        // API, the load client and Redis are started further down.
        sched_setaffinity(0, sizeof others, &others);
        // A count given with --service-threads wins over one thread per pinned core.
        if (s.serviceThreads == 0)
            s.serviceThreads = int(proxy.size());
        std::printf("pinned: tomely-service (%d threads) and nginx (%zu workers) on CPUs %s; load client, "
                    "fake API and redis-server on CPUs %s\n",
                    s.serviceThreads, proxy.size(), cpuText(proxy).c_str(), cpuText(rest).c_str());
    }
    // Writing to a connection whose other end has closed then returns an error, where the default
    // action of the signal would end the whole benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    // Line buffering makes each row appear as soon as it is measured, even when the output goes to
    // a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    rlim_t files = 0;
    raiseFileLimit(files);
    const int most = *std::max_element(s.streams.begin(), s.streams.end());
    // Each stream takes two descriptors in this process, the client's socket and the fake API's,
    // and a proxy also holds two per stream. The 200 are spare: 5000 streams ask for 10200. Too
    // low a limit only warns, and the run goes on.
    if (files < rlim_t(most) * 2 + 200)
        std::printf("warning: only %llu open files allowed; %d streams need about %d\n",
                    static_cast<unsigned long long>(files), most, most * 2 + 200);

    // Redis is required and ends the program when missing, whereas a missing nginx only costs its
    // column.
    const std::string redisBinary = findProgram("redis-server", {"/usr/bin", "/usr/sbin"});
    if (redisBinary.empty()) {
        std::printf("redis-server is missing (scripts/setup.sh installs it)\n");
        return 1;
    }
    std::string nginxBinary;
    if (!s.noNginx) {
        // A path given with --nginx is used as it stands, without a search.
        nginxBinary = s.nginx.empty() ? findProgram("nginx", {"/usr/sbin", "/usr/local/sbin"}) : s.nginx;
        if (nginxBinary.empty())
            std::printf(
                "nginx is not installed (scripts/setup.sh installs it): the nginx column is skipped\n");
    }

    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dirTemplate[] = "/tmp/service-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dirTemplate;
    const fs::path redisDir = dir / "redis";
    fs::create_directories(redisDir);

    std::printf("service_bench: load average %s, %u cores, %llu open files\n", loadAverage().c_str(),
                std::thread::hardware_concurrency(), static_cast<unsigned long long>(files));

    // Created after the pinning, and before the proxies because they need its port.
    FakeUpstream upstream;
    LoadClient client;

    // A free port on loopback keeps this instance apart from a Redis already running on the
    // machine. It stays in the foreground, so the pid from spawn is the server itself, which the
    // CPU readings and stopChild depend on.
    const uint16_t redisPort = freePort();
    const pid_t redis = spawn({redisBinary, "--port", std::to_string(redisPort), "--bind", "127.0.0.1",
                               "--save", "", "--appendonly", "no", "--daemonize", "no", "--dir",
                               redisDir.string(), "--maxclients", "10000"},
                              (dir / "redis.log").string());
    int status = 0;
    // Stops Redis before deleting the directory it works in. A failed removal is ignored and does
    // not change the exit status. The proxies are not stopped here, so each path that calls this
    // has to have done so already.
    const auto cleanup = [&] {
        stopChild(redis);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    };
    if (!waitForPort(redisPort, 15s)) {
        std::printf("redis-server did not start\n");
        cleanup();
        return 1;
    }

    // Adds up failed streams through the service over the paced, full-speed and idle runs, and
    // decides the exit status at the end. Errors of nginx and of the direct target are only
    // printed.
    int serviceFailures = 0;
    // Shared by both kinds of proxy, so each start gets a directory of its own: service1, nginx2,
    // service3 and so on. No instance finds the logs or state of an earlier one.
    int instance = 0;
    // Gives a running service, or null after printing its log. The caller owns the result and must
    // stop it.
    const auto startService = [&]() -> std::unique_ptr<Proxy> {
        auto p = std::make_unique<ServiceProxy>();
        const fs::path d = dir / ("service" + std::to_string(++instance));
        fs::create_directories(d);
        if (!p->start(d, upstream.port(), redisPort, s.serviceThreads)) {
            std::printf("tomely-service did not start; its log:\n");
            std::ifstream in(p->log);
            std::printf("%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            p->stop();
            return nullptr;
        }
        return p;
    };
    // Null means either that there is no nginx to run or that it failed to start. Callers treat
    // both alike and leave nginx out.
    const auto startNginx = [&]() -> std::unique_ptr<Proxy> {
        if (nginxBinary.empty())
            return nullptr;
        auto p = std::make_unique<NginxProxy>();
        const fs::path d = dir / ("nginx" + std::to_string(++instance));
        fs::create_directories(d);
        if (!p->start(nginxBinary, d, upstream.port(), files)) {
            std::printf("nginx did not start (the nginx column is skipped); its log:\n");
            std::ifstream in(d / "stderr.log");
            std::printf("%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            p->stop();
            return nullptr;
        }
        return p;
    };

    // One run of N streams through a target (port), with the proxy's CPU time.
    const auto runOnce = [&](uint16_t port, Proxy *proxy, Phase phase, int streams, bool latencies,
                             std::function<void()> whenAllFirstDelta = {}) {
        // The phase is a copy, so the caller's object can serve runs of different sizes. It must
        // reach the fake API before the client starts, because each request is answered under the
        // phase in force when it comes in.
        phase.expected = streams;
        upstream.setPhase(phase);
        LoadClient::Options o;
        o.port = port;
        o.streams = streams;
        // An idle stream gets a single delta before it is held, so the client must not count on
        // more.
        o.deltas = phase.mode == Mode::Idle ? 1 : phase.deltas;
        o.latencies = latencies;
        o.upstream = &upstream;
        // A minute of slack plus the time the run should need. Paced, 50 deltas at 50 ms are 2.5
        // s, cut to 2 by the integer division, so 62 s. At full speed the allowance assumes 2000
        // deltas per second over all streams: 5000 streams of 40 deltas add 100 s.
        o.timeout = std::chrono::seconds(
            60 + (phase.mode == Mode::Paced ? phase.deltas * phase.interval.count() / 1000000000 : 0) +
            (phase.mode == Mode::FullSpeed ? int64_t(streams) * phase.deltas / 2000 : 0));
        // The two hooks go together: idle streams stay open until releaseIdle is called, so a run
        // that measures them also needs the means to let them finish.
        if (whenAllFirstDelta) {
            o.whenAllFirstDelta = whenAllFirstDelta;
            o.releaseIdle = [&] { upstream.releaseIdle(); };
        }
        // These counters run on from one run to the next, so each is read before and after and
        // only the difference belongs to this run. The direct target has no proxy and reports
        // zero.
        const double cpuBefore = proxy ? proxy->cpu() : 0;
        const double waitBefore = proxy ? proxy->wait() : 0;
        const double redisBefore = runSeconds(redis);
        const double clientBefore = threadCpuSeconds(client.thread());
        const double fakeBefore = threadCpuSeconds(upstream.thread());
        const auto started = std::chrono::steady_clock::now();
        RunResult r = client.run(o);
        r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        r.clientCpu = threadCpuSeconds(client.thread()) - clientBefore;
        r.fakeCpu = threadCpuSeconds(upstream.thread()) - fakeBefore;
        r.cpu = proxy ? proxy->cpu() - cpuBefore : 0;
        r.wait = proxy ? proxy->wait() - waitBefore : 0;
        r.redisCpu = runSeconds(redis) - redisBefore;
        return r;
    };

    // The last field, the number of expected streams, is a placeholder that runOnce fills in for
    // each run.
    Phase paced{Mode::Paced, s.deltas, std::chrono::milliseconds(s.intervalMs), 0};
    // The delta count here may still be 0; the loop below sets the real one for each stream count
    // before this phase is used.
    Phase full{Mode::FullSpeed, s.fullDeltas, 0ns, 0};
    Phase warm{Mode::Paced, 5, 5ms, 0};

    std::unique_ptr<Proxy> service = startService();
    if (!service) {
        cleanup();
        return 1;
    }
    std::unique_ptr<Proxy> nginx = startNginx();

    struct Target
    {
        std::string name;
        uint16_t port;
        Proxy *proxy;
    };
    // The direct target must stay first: its percentiles are the baseline subtracted in the rows
    // of the proxies after it.
    std::vector<Target> targets{{"direct", upstream.port(), nullptr},
                                {"tomely-service", service->port, service.get()}};
    if (nginx)
        targets.push_back({"nginx", nginx->port, nginx.get()});
    // An unmeasured run of 100 streams through each target, so that first-use costs do not land in
    // the first real figures.
    for (const Target &t : targets)
        runOnce(t.port, t.proxy, warm, 100, false);

    struct Summary
    {
        // -1 means not measured. The target section at the end leaves out a comparison when one of
        // its sides is missing.
        double addedP99 = -1, nginxAddedP99 = -1, ratio = -1, serviceKb = -1, nginxKb = -1;
        double serviceCpuPerDelta = -1, nginxCpuPerDelta = -1;
    };
    std::map<int, Summary> summary;

    for (const int n : s.streams) {
        std::printf("\n== %d concurrent streams, %d deltas each, one every %d ms (load average %s)\n", n,
                    s.deltas, s.intervalMs, loadAverage().c_str());
        std::printf("%-16s %9s %9s %9s %10s %10s %6s %7s %8s %8s  %s\n", "target", "p50 ms", "p99 ms",
                    "p99.9 ms", "added p50", "added p99", "cpu %", "wait %", "client %", "fake %", "errors");
        std::map<std::string, RunResult> pooled;
        for (int round = 0; round < s.rounds; ++round)
            for (const Target &t : targets)
                pooled[t.name].merge(runOnce(t.port, t.proxy, paced, n, true));
        double baseP50 = 0, baseP99 = 0;
        for (const Target &t : targets) {
            RunResult &r = pooled[t.name];
            const double p50 = r.percentileMs(0.50), p99 = r.percentileMs(0.99), p999 = r.percentileMs(0.999);
            // Shares of one core, since the load client and the fake API have one thread each. A
            // value near 100 means the benchmark itself is the limit, and the row says little
            // about the proxy.
            const double client = 100 * r.clientCpu / r.wall, fake = 100 * r.fakeCpu / r.wall;
            if (!t.proxy) {
                baseP50 = p50;
                baseP99 = p99;
                std::printf("%-16s %9.3f %9.3f %9.3f %10s %10s %6s %7s %8.0f %8.0f  %s\n", t.name.c_str(),
                            p50, p99, p999, "-", "-", "-", "-", client, fake, errorText(r).c_str());
            } else {
                // Redis works for the service alone, so its CPU time is charged to the service.
                // With several threads the percentage can go above 100.
                const double cpu = r.cpu + (t.proxy == service.get() ? r.redisCpu : 0);
                // The added columns are differences of percentiles, not percentiles of
                // differences: a direct p99 of 2.0 ms and a proxied one of 2.6 ms print 0.600.
                std::printf("%-16s %9.3f %9.3f %9.3f %10.3f %10.3f %6.0f %7.0f %8.0f %8.0f  %s\n",
                            t.name.c_str(), p50, p99, p999, p50 - baseP50, p99 - baseP99, 100 * cpu / r.wall,
                            100 * r.wait / r.wall, client, fake, errorText(r).c_str());
            }
            if (t.proxy == service.get()) {
                serviceFailures += r.errorCount();
                summary[n].addedP99 = p99 - baseP99;
            } else if (t.proxy && t.proxy == nginx.get()) {
                summary[n].nginxAddedP99 = p99 - baseP99;
            }
        }
        std::printf(
            "(%d rounds over the targets, pooled; client %%, fake %%: the benchmark's own load client "
            "and fake API threads)\n",
            s.rounds);

        // By default the streams share 200,000 deltas, so the work stays about equal: 1000 streams
        // send 200 each and 5000 send 40. From 10,000 streams up the floor of 20 applies.
        const int fullDeltas = s.fullDeltas > 0 ? s.fullDeltas : std::max(20, 200000 / n);
        full.deltas = fullDeltas;
        std::printf("\n   %d streams at full speed, %d deltas each\n", n, fullDeltas);
        std::printf("%-16s %11s %9s %11s %13s %7s %8s %8s  %s\n", "target", "deltas/s", "MB/s", "proxy cpu s",
                    "deltas/cpu s", "wait %", "client %", "fake %", "errors");
        double serviceRate = 0, nginxRate = 0, serviceRedisCpu = 0;
        for (const Target &t : targets) {
            RunResult r = runOnce(t.port, t.proxy, full, n, false);
            // The dash stays in place for the direct target, and for the per-CPU figure when no
            // CPU time was recorded, which also avoids a division by zero.
            char cpu[32] = "-", perCpu[32] = "-", wait[32] = "-";
            if (t.proxy) {
                const double c = r.cpu + (t.proxy == service.get() ? r.redisCpu : 0);
                std::snprintf(cpu, sizeof cpu, "%.3f", c);
                if (c > 0)
                    std::snprintf(perCpu, sizeof perCpu, "%.0f", r.deltas / c);
                // CPU seconds for one delta, kept for the comparison at the end. It is the inverse
                // of the printed deltas per CPU second.
                if (c > 0 && r.deltas > 0)
                    (t.proxy == service.get() ? summary[n].serviceCpuPerDelta : summary[n].nginxCpuPerDelta) =
                        c / r.deltas;
                std::snprintf(wait, sizeof wait, "%.0f", 100 * r.wait / r.wall);
            }
            std::printf("%-16s %11.0f %9.1f %11s %13s %7s %8.0f %8.0f  %s\n", t.name.c_str(),
                        r.deltasPerSecond(), r.bytesPerSecond() / 1e6, cpu, perCpu, wait,
                        100 * r.clientCpu / r.wall, 100 * r.fakeCpu / r.wall, errorText(r).c_str());
            if (t.proxy == service.get()) {
                serviceRate = r.deltasPerSecond();
                serviceFailures += r.errorCount();
                serviceRedisCpu = r.redisCpu;
            } else if (t.proxy && t.proxy == nginx.get()) {
                nginxRate = r.deltasPerSecond();
            }
        }
        // Without an nginx rate the ratio stays at -1 and its line is left out.
        if (nginxRate > 0) {
            summary[n].ratio = serviceRate / nginxRate;
            std::printf("service/nginx throughput: %.2f\n", summary[n].ratio);
        }
        std::printf("(cpu: the proxy's CPU time, the service's with Redis's (%.3f s of it); wait %%: time "
                    "its threads "
                    "were ready to run but had no core, from the machine's other load)\n",
                    serviceRedisCpu);
    }

    // Memory: a fresh instance of each proxy, warmed up, then N idle streams.
    service->stop();
    // The targets list still holds raw pointers to the proxies freed here, so nothing may run
    // through it from this point on.
    service.reset();
    if (nginx) {
        nginx->stop();
        nginx.reset();
    }
    std::printf(
        "\n== memory per idle open stream (RSS with the streams open and idle minus before, over N)\n");
    std::printf("%-16s %8s %12s %12s %14s  %s\n", "target", "streams", "RSS before", "RSS open", "per stream",
                "errors");
    for (const int n : s.streams) {
        // First the service, then nginx, each started, measured and stopped before the other, so
        // the two never share the machine's memory during a reading.
        for (int which = 0; which < 2; ++which) {
            std::unique_ptr<Proxy> proxy = which == 0 ? startService() : startNginx();
            // A proxy that is not available gets no row, and its figure in the summary stays at
            // -1.
            if (!proxy)
                continue;
            // Memory that the proxy takes on first use and then keeps is thereby part of the
            // reading before, and is not counted as a cost of the idle streams.
            runOnce(proxy->port, proxy.get(), warm, 100, false);
            // Gives the proxy a moment to finish with the warm-up's connections before the first
            // reading.
            std::this_thread::sleep_for(300ms);
            const long before = proxy->rss();
            long open = 0;
            // The second reading has to be taken from inside the run, while the streams are held
            // open after their first delta. Once runOnce returns they have ended.
            RunResult r = runOnce(proxy->port, proxy.get(), Phase{Mode::Idle, 1, 1ms, 0}, n, false, [&] {
                std::this_thread::sleep_for(300ms);
                open = proxy->rss();
            });
            // RSS is in KB. Growth from 20,000 KB to 70,000 KB with 1000 streams gives 51,200
            // bytes, printed as 50.0 KB per stream.
            const double perStream = double(open - before) * 1024.0 / n;
            std::printf("%-16s %8d %9ld KB %9ld KB %11.1f KB  %s\n", which == 0 ? "tomely-service" : "nginx",
                        n, before, open, perStream / 1024.0, errorText(r).c_str());
            if (which == 0) {
                summary[n].serviceKb = perStream / 1024.0;
                serviceFailures += r.errorCount();
            } else {
                summary[n].nginxKb = perStream / 1024.0;
            }
            proxy->stop();
        }
    }
    std::printf("(user-space memory only: the kernel's socket buffers are not in RSS)\n");

    // The targets: as cheap as nginx in the same run, on the same cores.
    std::printf("\n== targets, each against nginx in this run (printed, not enforced)\n");
    const auto verdict = [](bool met) { return met ? "met" : "missed"; };
    // Goes through the stream counts in ascending order, whatever their order on the command line.
    // Each line needs figures from nginx too, so without nginx only the heading appears.
    for (const auto &[n, sum] : summary) {
        if (sum.addedP99 >= 0 && sum.nginxAddedP99 >= 0)
            std::printf(
                "p99 added latency at %d streams: %.3f ms, nginx's %.3f ms (target at most nginx's: %s)\n", n,
                sum.addedP99, sum.nginxAddedP99, verdict(sum.addedP99 <= sum.nginxAddedP99));
        if (sum.serviceCpuPerDelta > 0 && sum.nginxCpuPerDelta > 0) {
            // Lower is better here, unlike the throughput ratio below: 12 µs against nginx's 10 µs
            // prints 1.20x and counts as missed.
            const double ratio = sum.serviceCpuPerDelta / sum.nginxCpuPerDelta;
            std::printf("CPU per delta at %d streams: %.2fx nginx's (target at most 1.0x: %s)\n", n, ratio,
                        verdict(ratio <= 1.0));
        }
        if (sum.ratio >= 0)
            std::printf("throughput at %d streams: %.2fx nginx's (target at least 1.0x: %s)\n", n, sum.ratio,
                        verdict(sum.ratio >= 1.0));
        if (sum.serviceKb >= 0 && sum.nginxKb >= 0)
            std::printf("memory per idle open stream at %d streams: %.1f KB, nginx's %.1f KB (target at most "
                        "nginx's: %s)\n",
                        n, sum.serviceKb, sum.nginxKb, verdict(sum.serviceKb <= sum.nginxKb));
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());

    // Both proxies of the last memory pass are already stopped, so only Redis and the directory
    // remain.
    cleanup();
    if (serviceFailures > 0) {
        std::printf("%d streams through tomely-service failed\n", serviceFailures);
        status = 1;
    }
    return status;
}
