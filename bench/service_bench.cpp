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
// --cpus pins both proxies to those cores (the service with one thread and
// nginx with one worker per core), and the load client, the fake API and
// Redis to the others, so that both proxies get the same cores and none of
// them competes with the load it is measured under.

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

#include <algorithm>
#include <atomic>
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

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto asTuple = net::as_tuple(net::use_awaitable);
const std::string AppKey = "v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK";

int64_t monoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---------------------------------------------------------------------------
// Child processes

std::vector<std::string> g_environment;
// The service binary under test (--service: another build, to compare).
std::string g_serviceBinary = TOMELY_SERVICE_BINARY;
// The cores of the proxies under test; empty: not pinned.
std::vector<int> g_proxyCpus;

cpu_set_t cpuSet(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    return set;
}

// "0,1" or "0-3,6".
std::vector<int> parseCpus(const std::string &text)
{
    std::vector<int> out;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto dash = item.find('-');
        const int from = std::atoi(item.c_str());
        const int to = dash == std::string::npos ? from : std::atoi(item.c_str() + dash + 1);
        for (int c = from; c <= to; ++c)
            out.push_back(c);
    }
    return out;
}

std::string cpuText(const std::vector<int> &cpus)
{
    std::string out;
    for (int c : cpus)
        out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &logPath,
            const std::vector<std::string> &extraEnv = {}, bool proxy = false)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: dies with the benchmark, writes into its log.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (proxy && !g_proxyCpus.empty()) {
        const cpu_set_t set = cpuSet(g_proxyCpus);
        sched_setaffinity(0, sizeof set, &set);
    }
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : extraEnv)
        putenv(const_cast<char *>(e.c_str()));
    execv(args[0], args.data());
    _exit(127);
}

bool exited(pid_t pid, std::chrono::milliseconds within)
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

void stopChild(pid_t pid, int signal = SIGTERM)
{
    if (pid <= 0)
        return;
    kill(pid, signal);
    if (!exited(pid, 5s)) {
        kill(pid, SIGKILL);
        exited(pid, 5s);
    }
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> out;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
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

long rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// utime + stime of a /proc stat file, in seconds.
double statCpuSeconds(const std::string &path)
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

double cpuSeconds(pid_t pid)
{
    return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// CPU seconds of one thread of this process.
double threadCpuSeconds(pid_t tid)
{
    if (tid <= 0)
        return 0;
    // /proc/<tid>/stat would count the whole process.
    return statCpuSeconds("/proc/self/task/" + std::to_string(tid) + "/stat");
}

// Time spent ready to run but waiting for a core, over all threads: how much
// the machine's other load held the process back.
double waitSeconds(pid_t pid)
{
    double sum = 0;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0, wait = 0;
        in >> run >> wait;
        sum += double(wait) / 1e9;
    }
    return sum;
}

uint16_t freePort()
{
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

bool waitForPort(uint16_t port, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    net::io_context io;
    while (std::chrono::steady_clock::now() < end) {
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
std::string httpGet(uint16_t port, const std::string &path)
{
    net::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return {};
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

std::string findProgram(const std::string &name, const std::vector<std::string> &extra)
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

// ---------------------------------------------------------------------------
// The fake model API

enum class Mode { Paced, FullSpeed, Idle };

struct Phase
{
    Mode mode = Mode::Paced;
    int deltas = 50;
    std::chrono::nanoseconds interval = 50ms;
    int expected = 1; // requests to wait for before any stream goes on
};

std::string chunk(const std::string &data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

const char *const Words[] = {" Emma",    " is",  " a",        " novel",  " about", " youthful",
                             " hubris",  " and", " the",      " perils", " of",    " misconstrued",
                             " romance", ",",    " set",      " in",     " the",   " fictional",
                             " village", " of",  " Highbury", "."};

std::string deltaEvent(int sequence)
{
    const char *word = Words[sequence % (sizeof Words / sizeof *Words)];
    char text[512];
    std::snprintf(text, sizeof text,
                  "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\","
                  "\"sequence_number\":%d,\"item_id\":\"msg_0bench\",\"output_index\":0,\"content_index\":0,"
                  "\"delta\":\"%s\",\"logprobs\":[],\"sent_ns\":%lld}\n\n",
                  sequence + 4, word, static_cast<long long>(monoNs()));
    return chunk(text);
}

std::string answerHead()
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nTransfer-Encoding: "
           "chunked\r\n"
           "x-request-id: req_bench\r\n\r\n" +
           chunk("event: response.created\ndata: {\"type\":\"response.created\",\"sequence_number\":0,"
                 "\"response\":{\"id\":\"resp_bench\",\"object\":\"response\",\"status\":\"in_progress\","
                 "\"model\":\"gpt-5.4-mini\"}}\n\n") +
           chunk(
               "event: response.in_progress\ndata: {\"type\":\"response.in_progress\",\"sequence_number\":1,"
               "\"response\":{\"id\":\"resp_bench\",\"status\":\"in_progress\"}}\n\n") +
           chunk("event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\","
                 "\"sequence_number\":2,\"output_index\":0,\"item\":{\"id\":\"msg_0bench\",\"type\":"
                 "\"message\","
                 "\"status\":\"in_progress\",\"content\":[],\"role\":\"assistant\"}}\n\n");
}

std::string answerTail(int deltas)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "event: response.completed\ndata: {\"type\":\"response.completed\",\"sequence_number\":%d,"
                  "\"response\":{\"id\":\"resp_bench\",\"object\":\"response\",\"status\":\"completed\","
                  "\"model\":\"gpt-5.4-mini\",\"usage\":{\"input_tokens\":12,\"output_tokens\":%d,"
                  "\"total_tokens\":%d}}}\n\n",
                  deltas + 4, deltas, deltas + 12);
    return chunk(text) + "0\r\n\r\n";
}

class FakeUpstream
{
public:
    FakeUpstream()
        : m_acceptor(m_io)
        , m_gate(m_io)
        , m_idleGate(m_io)
    {
        const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(net::socket_base::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen(net::socket_base::max_listen_connections);
        net::co_spawn(m_io, acceptLoop(), net::detached);
        m_thread = std::thread([this] {
            m_tid = gettid();
            m_io.run();
        });
    }
    ~FakeUpstream()
    {
        m_io.stop();
        m_thread.join();
    }
    uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    pid_t thread() const { return m_tid; }

    // The answer to the next requests; streams wait until `expected` have come.
    void setPhase(const Phase &phase)
    {
        onThread([this, phase] {
            m_phase = phase;
            m_arrived = 0;
            m_released = false;
            m_idleReleased = false;
            m_gate.expires_at(net::steady_timer::time_point::max());
            m_idleGate.expires_at(net::steady_timer::time_point::max());
        });
    }
    // Lets waiting streams go on although fewer than expected have come.
    void releaseGate()
    {
        net::post(m_io, [this] { release(); });
    }
    // Idle streams send the rest of their answer.
    void releaseIdle()
    {
        onThread([this] {
            m_idleReleased = true;
            m_idleGate.cancel();
        });
    }

private:
    void onThread(std::function<void()> f)
    {
        std::promise<void> done;
        net::post(m_io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_releasedAt = std::chrono::steady_clock::now();
        m_gate.cancel();
    }

    net::awaitable<void> acceptLoop()
    {
        for (;;) {
            auto [ec, socket] = co_await m_acceptor.async_accept(asTuple);
            if (ec) {
                if (ec == net::error::operation_aborted)
                    co_return;
                continue;
            }
            net::co_spawn(m_io, serve(std::move(socket)), net::detached);
        }
    }

    net::awaitable<void> serve(tcp::socket socket)
    {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::string buffer;
        char piece[4096];
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                auto [ec, n] = co_await socket.async_read_some(net::buffer(piece), asTuple);
                if (ec)
                    co_return;
                buffer.append(piece, n);
            }
            std::string head = buffer.substr(0, headEnd);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            if (const auto at = head.find("content-length:"); at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
            while (buffer.size() < headEnd + 4 + length) {
                auto [ec, n] = co_await socket.async_read_some(net::buffer(piece), asTuple);
                if (ec)
                    co_return;
                buffer.append(piece, n);
            }
            buffer.erase(0, headEnd + 4 + length);
            if (!co_await answer(socket))
                co_return;
        }
    }

    net::awaitable<bool> answer(tcp::socket &socket)
    {
        const Phase phase = m_phase;
        auto [hec, hn] = co_await net::async_write(socket, net::buffer(answerHead()), asTuple);
        if (hec)
            co_return false;
        if (++m_arrived >= phase.expected)
            release();
        if (!m_released)
            co_await m_gate.async_wait(asTuple);

        net::steady_timer timer(m_io);
        const auto start = m_releasedAt + std::chrono::nanoseconds(std::uniform_int_distribution<int64_t>(
                                              0, std::max<int64_t>(0, phase.interval.count() - 1))(m_random));
        const int deltas = phase.mode == Mode::Idle ? 1 : phase.deltas;
        for (int i = 0; i < deltas; ++i) {
            if (phase.mode == Mode::Paced) {
                timer.expires_at(start + i * phase.interval);
                co_await timer.async_wait(asTuple);
            }
            auto [ec, n] = co_await net::async_write(socket, net::buffer(deltaEvent(i)), asTuple);
            if (ec)
                co_return false;
        }
        if (phase.mode == Mode::Idle && !m_idleReleased)
            co_await m_idleGate.async_wait(asTuple);
        auto [ec, n] = co_await net::async_write(socket, net::buffer(answerTail(deltas)), asTuple);
        co_return !ec;
    }

    net::io_context m_io{1};
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
    Phase m_phase;
    int m_arrived = 0;
    bool m_released = false;
    bool m_idleReleased = false;
    std::chrono::steady_clock::time_point m_releasedAt;
    net::steady_timer m_gate;
    net::steady_timer m_idleGate;
    std::mt19937_64 m_random{42};
};

// ---------------------------------------------------------------------------
// The load client

// Reads one streamed answer: the head, the chunked body and its SSE lines.
class StreamReader
{
public:
    enum class State { Head, Size, Data, DataEnd, Done, Failed };

    void feed(const char *data, std::size_t size, int64_t now, std::vector<int64_t> *latencies)
    {
        std::size_t i = 0;
        while (i < size && state != State::Done && state != State::Failed) {
            switch (state) {
            case State::Head: {
                m_line.append(data + i, size - i);
                i = size;
                const auto end = m_line.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                std::string head = m_line.substr(0, end);
                std::string rest = m_line.substr(end + 4);
                m_line.clear();
                status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
                std::transform(head.begin(), head.end(), head.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                headed = true;
                if (status != 200 || head.find("transfer-encoding: chunked") == std::string::npos) {
                    state = State::Failed;
                    break;
                }
                state = State::Size;
                feed(rest.data(), rest.size(), now, latencies);
                return;
            }
            case State::Size: {
                const char ch = data[i++];
                if (ch != '\n') {
                    m_line += ch;
                    break;
                }
                m_remaining = std::strtoull(m_line.c_str(), nullptr, 16);
                m_line.clear();
                state = m_remaining == 0 ? State::Done : State::Data;
                break;
            }
            case State::Data: {
                const std::size_t take = std::min<std::size_t>(m_remaining, size - i);
                body(data + i, take, now, latencies);
                i += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    state = State::DataEnd;
                break;
            }
            case State::DataEnd:
                if (data[i++] == '\n')
                    state = State::Size;
                break;
            case State::Done:
            case State::Failed:
                break;
            }
        }
    }

    State state = State::Head;
    bool headed = false;
    int status = 0;
    int deltas = 0;
    bool completed = false;
    std::size_t bodyBytes = 0;

private:
    void body(const char *data, std::size_t size, int64_t now, std::vector<int64_t> *latencies)
    {
        bodyBytes += size;
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != '\n') {
                m_sse += data[i];
                continue;
            }
            if (m_sse.rfind("data: ", 0) == 0) {
                if (m_sse.find("\"type\":\"response.output_text.delta\"") != std::string::npos) {
                    ++deltas;
                    const auto at = m_sse.find("\"sent_ns\":");
                    if (latencies && at != std::string::npos)
                        latencies->push_back(now - std::atoll(m_sse.c_str() + at + 10));
                } else if (m_sse.find("\"type\":\"response.completed\"") != std::string::npos) {
                    completed = true;
                }
            }
            m_sse.clear();
        }
    }

    std::string m_line;
    std::string m_sse;
    uint64_t m_remaining = 0;
};

struct RunResult
{
    int streams = 0;
    int ok = 0;
    std::map<std::string, int> errors;
    std::vector<int64_t> latencies; // ns
    int64_t deltas = 0;
    int64_t bytes = 0;
    int64_t firstDelta = 0, lastDelta = 0; // CLOCK_MONOTONIC ns
    double cpu = 0;                        // the proxy's CPU seconds during the run
    double redisCpu = 0;
    double wait = 0; // the proxy's seconds ready to run but without a core
    double wall = 0; // the run's seconds
    // The benchmark's own threads: a load client or fake API near 100 % would
    // be the bottleneck, not the proxy.
    double clientCpu = 0, fakeCpu = 0;

    // Adds another run of the same target (one more round).
    void merge(const RunResult &o)
    {
        streams += o.streams;
        ok += o.ok;
        for (const auto &[what, count] : o.errors)
            errors[what] += count;
        latencies.insert(latencies.end(), o.latencies.begin(), o.latencies.end());
        deltas += o.deltas;
        bytes += o.bytes;
        cpu += o.cpu;
        redisCpu += o.redisCpu;
        wait += o.wait;
        wall += o.wall;
        clientCpu += o.clientCpu;
        fakeCpu += o.fakeCpu;
    }

    int errorCount() const
    {
        int n = 0;
        for (const auto &[what, count] : errors)
            n += count;
        return n;
    }
    double seconds() const { return lastDelta > firstDelta ? (lastDelta - firstDelta) / 1e9 : 0; }
    double deltasPerSecond() const { return seconds() > 0 ? deltas / seconds() : 0; }
    double bytesPerSecond() const { return seconds() > 0 ? bytes / seconds() : 0; }
    double percentileMs(double p)
    {
        if (latencies.empty())
            return 0;
        const std::size_t k = std::min(latencies.size() - 1, std::size_t(p * double(latencies.size())));
        std::nth_element(latencies.begin(), latencies.begin() + long(k), latencies.end());
        return latencies[k] / 1e6;
    }
};

class LoadClient
{
public:
    LoadClient()
        : m_work(net::make_work_guard(m_io))
    {
        m_thread = std::thread([this] {
            m_tid = gettid();
            m_io.run();
        });
    }
    pid_t thread() const { return m_tid; }
    ~LoadClient()
    {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }

    struct Options
    {
        uint16_t port = 0;
        int streams = 0;
        int deltas = 0;         // per stream, expected
        bool latencies = false; // keep each delta's latency
        FakeUpstream *upstream = nullptr;
        std::chrono::seconds timeout{120};
        // Called (on the calling thread) once every stream holds its first
        // delta or has failed, before the streams are let finish.
        std::function<void()> whenAllFirstDelta;
        std::function<void()> releaseIdle;
    };

    RunResult run(const Options &o)
    {
        m_options = o;
        m_result = RunResult{};
        m_result.streams = o.streams;
        if (o.latencies)
            m_result.latencies.reserve(std::size_t(o.streams) * std::size_t(o.deltas));
        m_headed = m_failed = m_firstDelta = m_finished = 0;
        m_connecting = 0;
        m_sockets.assign(std::size_t(o.streams), nullptr);
        net::co_spawn(m_io, launch(), net::detached);

        const auto deadline = std::chrono::steady_clock::now() + o.timeout;
        bool gateReleased = false;
        bool idleDone = !o.whenAllFirstDelta;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_finished == o.streams)
                break;
            // Every request that will reach the fake API has reached it.
            if (!gateReleased && m_headed + m_failed >= o.streams) {
                gateReleased = true;
                o.upstream->releaseGate();
            }
            if (!idleDone && m_firstDelta + m_failed >= o.streams) {
                idleDone = true;
                lock.unlock();
                o.whenAllFirstDelta();
                o.releaseIdle();
                lock.lock();
                continue;
            }
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                lock.unlock();
                o.upstream->releaseGate();
                if (o.releaseIdle)
                    o.releaseIdle();
                net::post(m_io, [this] {
                    for (tcp::socket *s : m_sockets)
                        if (s) {
                            boost::system::error_code ignored;
                            s->close(ignored);
                        }
                    m_timedOut = true;
                });
                lock.lock();
                m_changed.wait(lock, [&] { return m_finished == o.streams; });
                break;
            }
        }
        lock.unlock();
        // Results are written on the client thread: read them there.
        std::promise<RunResult> out;
        net::post(m_io, [&] {
            m_timedOut = false;
            out.set_value(std::move(m_result));
        });
        return out.get_future().get();
    }

private:
    void bump(int &counter)
    {
        {
            std::lock_guard lock(m_mutex);
            ++counter;
        }
        m_changed.notify_all();
    }

    net::awaitable<void> launch()
    {
        // A few hundred connections in the making at once, as many clients
        // arriving together would; the rest wait their turn.
        net::steady_timer pause(m_io);
        for (int i = 0; i < m_options.streams; ++i) {
            while (m_connecting >= 256) {
                pause.expires_after(1ms);
                co_await pause.async_wait(asTuple);
            }
            ++m_connecting;
            net::co_spawn(m_io, stream(i), net::detached);
        }
    }

    static std::string clientIdentifier(int i)
    {
        // A distinct installation per stream, so that no per-client limit
        // is shared between them.
        static std::atomic<uint64_t> run{0};
        const uint64_t r = ++run;
        char id[40];
        std::snprintf(id, sizeof id, "%08x-%04x-4%03x-8%03x-%012llx", unsigned(i), unsigned(r & 0xffff),
                      unsigned((r >> 16) & 0xfff), unsigned(getpid() & 0xfff),
                      static_cast<unsigned long long>(0x5eedbe0000ULL + r));
        return id;
    }

    net::awaitable<void> stream(int index)
    {
        tcp::socket socket(m_io);
        m_sockets[std::size_t(index)] = &socket;
        StreamReader reader;
        std::string error;
        bool connecting = true;
        const auto endConnecting = [&] {
            if (connecting) {
                connecting = false;
                --m_connecting;
            }
        };

        auto [cec] = co_await socket.async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), m_options.port), asTuple);
        if (cec) {
            error = "connect: " + cec.message();
        } else {
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            const std::string body =
                "{\"model\":\"gpt-5.4-mini\",\"input\":\"Summarise Emma by Jane Austen in "
                "three paragraphs.\",\"stream\":true}";
            const std::string request =
                "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_options.port) +
                "\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\nX-Tomely-Partial-Key: " +
                AppKey + "\r\nX-Tomely-Client-Identifier: " + clientIdentifier(index) +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            auto [wec, wn] = co_await net::async_write(socket, net::buffer(request), asTuple);
            if (wec)
                error = "write: " + wec.message();
            std::vector<char> buffer(8192);
            bool firstDelta = false;
            while (error.empty()) {
                auto [ec, n] = co_await socket.async_read_some(net::buffer(buffer), asTuple);
                const int64_t now = monoNs();
                const int before = reader.deltas;
                reader.feed(buffer.data(), n, now, m_options.latencies ? &m_result.latencies : nullptr);
                if (reader.headed && connecting) {
                    endConnecting();
                    bump(m_headed);
                }
                if (reader.deltas > before) {
                    if (m_result.firstDelta == 0 || now < m_result.firstDelta)
                        m_result.firstDelta = now;
                    m_result.lastDelta = std::max(m_result.lastDelta, now);
                    if (!firstDelta) {
                        firstDelta = true;
                        bump(m_firstDelta);
                    }
                }
                if (reader.state == StreamReader::State::Done)
                    break;
                if (reader.state == StreamReader::State::Failed)
                    error = "status " + std::to_string(reader.status);
                else if (ec)
                    error = m_timedOut ? std::string("timed out") : "read: " + ec.message();
            }
        }
        m_sockets[std::size_t(index)] = nullptr;
        boost::system::error_code ignored;
        socket.close(ignored);

        if (error.empty() && (!reader.completed || reader.deltas != m_options.deltas))
            error = "incomplete answer";
        m_result.deltas += reader.deltas;
        m_result.bytes += int64_t(reader.bodyBytes);
        if (error.empty())
            ++m_result.ok;
        else
            ++m_result.errors[error];
        const bool failedEarly = !error.empty() && (connecting || !reader.deltas);
        endConnecting();
        std::lock_guard lock(m_mutex);
        if (failedEarly)
            ++m_failed;
        ++m_finished;
        m_changed.notify_all();
    }

    net::io_context m_io{1};
    net::executor_work_guard<net::io_context::executor_type> m_work;
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
    Options m_options;
    RunResult m_result;
    std::vector<tcp::socket *> m_sockets;
    int m_connecting = 0;
    bool m_timedOut = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_headed = 0, m_failed = 0, m_firstDelta = 0, m_finished = 0;
};

// ---------------------------------------------------------------------------
// The proxies

struct Proxy
{
    std::string name;
    uint16_t port = 0;
    pid_t pid = -1;
    std::string log;
    virtual ~Proxy() = default;
    virtual std::vector<pid_t> processes() const { return {pid}; }
    long rss() const
    {
        long sum = 0;
        for (pid_t p : processes())
            sum += rssKb(p);
        return sum;
    }
    double cpu() const
    {
        double sum = 0;
        for (pid_t p : processes())
            sum += cpuSeconds(p);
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
        std::ofstream(keyFile) << "sk-bench-not-a-real-key\n";
        fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
        // Limits far above the load: they are counted in Redis all the same.
        std::ofstream conf(dir / "service.toml");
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
        conf.close();
        log = (dir / "service.log").string();
        pid = spawn({g_serviceBinary, "--config", (dir / "service.toml").string()}, log, {}, true);
        if (!waitForPort(port, 15s))
            return false;
        // Ready once Redis is in use (the limits are then shared ones).
        const auto end = std::chrono::steady_clock::now() + 15s;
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
        for (const char *sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
            fs::create_directories(dir / sub);
        std::ofstream conf(dir / "nginx.conf");
        conf << "daemon off;\nworker_processes " << (g_proxyCpus.empty() ? 2 : g_proxyCpus.size()) << ";\n";
        if (geteuid() == 0)
            if (const passwd *pw = getpwuid(geteuid()))
                conf << "user " << pw->pw_name << ";\n"; // else its workers would run as nobody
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
        pid = spawn({binary, "-p", dir.string() + "/", "-c", (dir / "nginx.conf").string(), "-e", log},
                    (dir / "stderr.log").string(), {}, true);
        return waitForPort(port, 15s);
    }
    std::vector<pid_t> processes() const override { return childrenOf(pid); } // the workers
    void stop() override
    {
        const std::vector<pid_t> workers = childrenOf(pid);
        stopChild(pid); // fast shutdown: the workers end with the master
        for (pid_t w : workers)
            if (kill(w, 0) == 0)
                kill(w, SIGKILL);
    }
};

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

void raiseFileLimit(rlim_t &files)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (geteuid() == 0 && limit.rlim_max < 65536) {
        rlimit more{65536, 65536};
        if (setrlimit(RLIMIT_NOFILE, &more) == 0)
            limit = more;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    files = limit.rlim_cur;
}

} // namespace

int main(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--quick") {
            s.quick = true;
            s.streams = {200};
            s.deltas = 10;
            s.intervalMs = 20;
            s.fullDeltas = 50;
            s.rounds = 1;
        } else if (a == "--streams") {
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
        sched_setaffinity(0, sizeof others, &others);
        if (s.serviceThreads == 0)
            s.serviceThreads = int(proxy.size());
        std::printf("pinned: tomely-service (%d threads) and nginx (%zu workers) on CPUs %s; load client, "
                    "fake API and redis-server on CPUs %s\n",
                    s.serviceThreads, proxy.size(), cpuText(proxy).c_str(), cpuText(rest).c_str());
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    rlim_t files = 0;
    raiseFileLimit(files);
    const int most = *std::max_element(s.streams.begin(), s.streams.end());
    if (files < rlim_t(most) * 2 + 200)
        std::printf("warning: only %llu open files allowed; %d streams need about %d\n",
                    static_cast<unsigned long long>(files), most, most * 2 + 200);

    const std::string redisBinary = findProgram("redis-server", {"/usr/bin", "/usr/sbin"});
    if (redisBinary.empty()) {
        std::printf("redis-server is missing (scripts/setup.sh installs it)\n");
        return 1;
    }
    std::string nginxBinary;
    if (!s.noNginx) {
        nginxBinary = s.nginx.empty() ? findProgram("nginx", {"/usr/sbin", "/usr/local/sbin"}) : s.nginx;
        if (nginxBinary.empty())
            std::printf(
                "nginx is not installed (scripts/setup.sh installs it): the nginx column is skipped\n");
    }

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

    FakeUpstream upstream;
    LoadClient client;

    const uint16_t redisPort = freePort();
    const pid_t redis = spawn({redisBinary, "--port", std::to_string(redisPort), "--bind", "127.0.0.1",
                               "--save", "", "--appendonly", "no", "--daemonize", "no", "--dir",
                               redisDir.string(), "--maxclients", "10000"},
                              (dir / "redis.log").string());
    int status = 0;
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

    int serviceFailures = 0;
    int instance = 0;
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
        phase.expected = streams;
        upstream.setPhase(phase);
        LoadClient::Options o;
        o.port = port;
        o.streams = streams;
        o.deltas = phase.mode == Mode::Idle ? 1 : phase.deltas;
        o.latencies = latencies;
        o.upstream = &upstream;
        o.timeout = std::chrono::seconds(
            60 + (phase.mode == Mode::Paced ? phase.deltas * phase.interval.count() / 1000000000 : 0) +
            (phase.mode == Mode::FullSpeed ? int64_t(streams) * phase.deltas / 2000 : 0));
        if (whenAllFirstDelta) {
            o.whenAllFirstDelta = whenAllFirstDelta;
            o.releaseIdle = [&] { upstream.releaseIdle(); };
        }
        const double cpuBefore = proxy ? proxy->cpu() : 0;
        const double waitBefore = proxy ? proxy->wait() : 0;
        const double redisBefore = cpuSeconds(redis);
        const double clientBefore = threadCpuSeconds(client.thread());
        const double fakeBefore = threadCpuSeconds(upstream.thread());
        const auto started = std::chrono::steady_clock::now();
        RunResult r = client.run(o);
        r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        r.clientCpu = threadCpuSeconds(client.thread()) - clientBefore;
        r.fakeCpu = threadCpuSeconds(upstream.thread()) - fakeBefore;
        r.cpu = proxy ? proxy->cpu() - cpuBefore : 0;
        r.wait = proxy ? proxy->wait() - waitBefore : 0;
        r.redisCpu = cpuSeconds(redis) - redisBefore;
        return r;
    };

    Phase paced{Mode::Paced, s.deltas, std::chrono::milliseconds(s.intervalMs), 0};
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
    std::vector<Target> targets{{"direct", upstream.port(), nullptr},
                                {"tomely-service", service->port, service.get()}};
    if (nginx)
        targets.push_back({"nginx", nginx->port, nginx.get()});
    for (const Target &t : targets)
        runOnce(t.port, t.proxy, warm, 100, false);

    struct Summary
    {
        double addedP99 = -1, nginxAddedP99 = -1, ratio = -1, serviceKb = -1, nginxKb = -1;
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
            const double client = 100 * r.clientCpu / r.wall, fake = 100 * r.fakeCpu / r.wall;
            if (!t.proxy) {
                baseP50 = p50;
                baseP99 = p99;
                std::printf("%-16s %9.3f %9.3f %9.3f %10s %10s %6s %7s %8.0f %8.0f  %s\n", t.name.c_str(),
                            p50, p99, p999, "-", "-", "-", "-", client, fake, errorText(r).c_str());
            } else {
                const double cpu = r.cpu + (t.proxy == service.get() ? r.redisCpu : 0);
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

        const int fullDeltas = s.fullDeltas > 0 ? s.fullDeltas : std::max(20, 200000 / n);
        full.deltas = fullDeltas;
        std::printf("\n   %d streams at full speed, %d deltas each\n", n, fullDeltas);
        std::printf("%-16s %11s %9s %11s %13s %7s %8s %8s  %s\n", "target", "deltas/s", "MB/s", "proxy cpu s",
                    "deltas/cpu s", "wait %", "client %", "fake %", "errors");
        double serviceRate = 0, nginxRate = 0;
        for (const Target &t : targets) {
            RunResult r = runOnce(t.port, t.proxy, full, n, false);
            char cpu[32] = "-", perCpu[32] = "-", wait[32] = "-";
            if (t.proxy) {
                const double c = r.cpu + (t.proxy == service.get() ? r.redisCpu : 0);
                std::snprintf(cpu, sizeof cpu, "%.2f", c);
                if (c > 0)
                    std::snprintf(perCpu, sizeof perCpu, "%.0f", r.deltas / c);
                std::snprintf(wait, sizeof wait, "%.0f", 100 * r.wait / r.wall);
            }
            std::printf("%-16s %11.0f %9.1f %11s %13s %7s %8.0f %8.0f  %s\n", t.name.c_str(),
                        r.deltasPerSecond(), r.bytesPerSecond() / 1e6, cpu, perCpu, wait,
                        100 * r.clientCpu / r.wall, 100 * r.fakeCpu / r.wall, errorText(r).c_str());
            if (t.proxy == service.get()) {
                serviceRate = r.deltasPerSecond();
                serviceFailures += r.errorCount();
            } else if (t.proxy && t.proxy == nginx.get()) {
                nginxRate = r.deltasPerSecond();
            }
        }
        if (nginxRate > 0) {
            summary[n].ratio = serviceRate / nginxRate;
            std::printf("service/nginx throughput: %.2f\n", summary[n].ratio);
        }
        std::printf(
            "(cpu: the proxy's CPU time, the service's with Redis's; wait %%: time its threads were ready "
            "to run but had no core, from the machine's other load)\n");
    }

    // Memory: a fresh instance of each proxy, warmed up, then N idle streams.
    service->stop();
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
        for (int which = 0; which < 2; ++which) {
            std::unique_ptr<Proxy> proxy = which == 0 ? startService() : startNginx();
            if (!proxy)
                continue;
            runOnce(proxy->port, proxy.get(), warm, 100, false);
            std::this_thread::sleep_for(300ms);
            const long before = proxy->rss();
            long open = 0;
            RunResult r = runOnce(proxy->port, proxy.get(), Phase{Mode::Idle, 1, 1ms, 0}, n, false, [&] {
                std::this_thread::sleep_for(300ms);
                open = proxy->rss();
            });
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

    std::printf("\n== targets (printed, not enforced)\n");
    for (const auto &[n, sum] : summary) {
        {
            char nginxAdded[64] = "";
            if (sum.nginxAddedP99 >= 0)
                std::snprintf(nginxAdded, sizeof nginxAdded, ", nginx's %.3f ms", sum.nginxAddedP99);
            std::printf("p99 added latency at %d streams: %.3f ms (target under 1 ms: %s)%s\n", n,
                        sum.addedP99, sum.addedP99 < 1.0 ? "met" : "missed", nginxAdded);
        }
        if (sum.ratio >= 0)
            std::printf("throughput at %d streams: %.2fx nginx's (target at least 0.8x: %s)\n", n, sum.ratio,
                        sum.ratio >= 0.8 ? "met" : "missed");
        if (sum.serviceKb >= 0)
            std::printf("memory per idle open stream at %d streams: %.1f KB (target under 64 KB: %s)%s\n", n,
                        sum.serviceKb, sum.serviceKb < 64 ? "met" : "missed",
                        sum.nginxKb >= 0
                            ? (", nginx " + std::to_string(int(sum.nginxKb + 0.5)) + " KB").c_str()
                            : "");
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());

    cleanup();
    if (serviceFailures > 0) {
        std::printf("%d streams through tomely-service failed\n", serviceFailures);
        status = 1;
    }
    return status;
}
