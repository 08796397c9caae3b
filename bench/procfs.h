#pragma once

// What the benchmarks read from /proc: the load average they print next to
// their figures, and a process's (or thread's) memory, CPU time and time
// spent waiting for a core.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace benchproc {

inline int64_t monoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

inline long rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// utime + stime of a /proc stat file, in seconds.
inline double statCpuSeconds(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        rest >> field;
    rest >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline double cpuSeconds(pid_t pid)
{
    return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// CPU seconds of one thread of this process.
inline double threadCpuSeconds(pid_t tid)
{
    if (tid <= 0)
        return 0;
    // /proc/<tid>/stat would count the whole process.
    return statCpuSeconds("/proc/self/task/" + std::to_string(tid) + "/stat");
}

// Time spent ready to run but waiting for a core, over all threads: how much
// the machine's other load held the process back.
inline double waitSeconds(pid_t pid)
{
    double sum = 0;
    std::error_code ec;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0, wait = 0;
        in >> run >> wait;
        sum += double(wait) / 1e9;
    }
    return sum;
}

} // namespace benchproc
