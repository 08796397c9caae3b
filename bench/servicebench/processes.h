#pragma once

// The benchmark's child processes (the service, nginx, Redis), the cores
// they run on, and talking to them.

#include "procfs.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace servicebench {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace benchproc;

// CPU time of a process over all its threads, from the scheduler's own
// nanosecond count (/proc/<pid>/task/*/schedstat): /proc/<pid>/stat counts in
// ticks of 10 ms, too coarse for the short runs (a tenth of a second of CPU).
inline double runSeconds(pid_t pid)
{
    // The first number in schedstat is the time spent running: 250000000 adds 0.25 s. Only threads
    // alive now are summed, so one that has ended takes its time with it. A process already gone
    // gives 0, as the error code leaves the loop empty.
    double sum = 0;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0;
        in >> run;
        sum += double(run) / 1e9;
    }
    return sum;
}

// Makes co_await return the error code as part of a tuple instead of throwing it.
inline constexpr auto asTuple = net::as_tuple(net::use_awaitable);
// Used on both sides: written into the service's configuration and sent with each load request, so
// the two cannot differ.
inline const std::string AppKey = "v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK";

// ---------------------------------------------------------------------------
// Child processes

inline std::vector<std::string> g_environment;
// The service binary under test (--service: another build, to compare).
inline std::string g_serviceBinary = TOMELY_SERVICE_BINARY;
// The cores of the proxies under test; empty: not pinned.
inline std::vector<int> g_proxyCpus;

// For sched_setaffinity. The set starts as raw stack memory, so it has to be cleared first.
inline cpu_set_t cpuSet(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    return set;
}

// "0,1" or "0-3,6".
inline std::vector<int> parseCpus(const std::string &text)
{
    std::vector<int> out;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto dash = item.find('-');
        // atoi stops at the dash: "0-3" gives from 0 and to 3, hence 0, 1, 2, 3, and "6" gives
        // just 6. An empty text gives an empty list, which for g_proxyCpus means not pinned.
        const int from = std::atoi(item.c_str());
        const int to = dash == std::string::npos ? from : std::atoi(item.c_str() + dash + 1);
        for (int c = from; c <= to; ++c)
            out.push_back(c);
    }
    return out;
}

// Writes single numbers without ranges: 0-3,6 comes out as "0,1,2,3,6", which parseCpus() reads
// back to the same list.
inline std::string cpuText(const std::vector<int> &cpus)
{
    std::string out;
    for (int c : cpus)
        out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// Returns the child's pid, or -1 if the fork failed, which stopChild() ignores. argv[0] must be a
// path, since execv does not search PATH. `proxy` asks for pinning to g_proxyCpus.
inline pid_t spawn(const std::vector<std::string> &argv, const std::string &logPath,
                   const std::vector<std::string> &extraEnv = {}, bool proxy = false)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: dies with the benchmark, writes into its log.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Set before the exec, because the affinity passes on to the new program and to all threads
    // and processes it starts.
    if (proxy && !g_proxyCpus.empty()) {
        const cpu_set_t set = cpuSet(g_proxyCpus);
        sched_setaffinity(0, sizeof set, &set);
    }
    // Appends, so restarts with the same path add to the log. Output and errors share one
    // descriptor and keep their order.
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    // These pointers, like those given to putenv, refer to the caller's strings. They need to last
    // only until execv, which copies them into the new image.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : extraEnv)
        putenv(const_cast<char *>(e.c_str()));
    execv(args[0], args.data());
    // Reached only if execv failed. _exit leaves out the exit handlers and the stdio buffers
    // copied from the parent, which would otherwise be written twice.
    _exit(127);
}

// Polls every 10 ms and looks at least once, even with `within` at 0. waitpid also reaps the
// child; ECHILD means that it was reaped before, so a second call still returns true.
inline bool exited(pid_t pid, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    do {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

inline void stopChild(pid_t pid, int signal = SIGTERM)
{
    // For kill(), 0 and negative numbers mean process groups, and -1 means every process it may
    // signal. A proxy that never started has pid -1.
    if (pid <= 0)
        return;
    kill(pid, signal);
    // Five seconds to end by itself, then SIGKILL; the second wait is there to reap it.
    if (!exited(pid, 5s)) {
        kill(pid, SIGKILL);
        exited(pid, 5s);
    }
}

inline std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> out;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        // The name in parentheses may hold spaces and parentheses itself, so the fields are
        // counted from the last ')'. From "812 (nginx) S 800 ..." the rest is "S 800 ...", giving
        // state S and parent 800. A process that ended since the listing leaves an empty line and
        // is skipped.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            out.push_back(std::stoi(name));
    }
    return out;
}

inline uint16_t freePort()
{
    net::io_context io;
    // Port 0 lets the kernel choose. The acceptor closes on return, so that the child can bind the
    // port itself.
    tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

inline bool waitForPort(uint16_t port, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    net::io_context io;
    while (std::chrono::steady_clock::now() < end) {
        // A fresh socket for each try, as one whose connect failed is not used again.
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// One plain GET; the whole answer, or empty.
inline std::string httpGet(uint16_t port, const std::string &path)
{
    net::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return {};
    // "Connection: close" makes the server end the connection, and that end is what stops the
    // reading below. The answer returned includes its status line and headers.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    net::write(s, net::buffer(request), ec);
    std::string out;
    char buf[4096];
    for (;;) {
        const std::size_t n = s.read_some(net::buffer(buf), ec);
        out.append(buf, n);
        if (ec)
            break;
    }
    return out;
}

// Directories from PATH come first, in their order, then `extra`; the first hit wins. Empty if
// there is none.
inline std::string findProgram(const std::string &name, const std::vector<std::string> &extra)
{
    std::vector<std::string> dirs;
    if (const char *path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':'))
            dirs.push_back(dir);
    }
    dirs.insert(dirs.end(), extra.begin(), extra.end());
    for (const auto &dir : dirs) {
        const fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

} // namespace servicebench
