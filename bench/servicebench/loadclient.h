#pragma once

// The load client: many streams at once, each read and timed delta by delta.

#include "fakeupstream.h"

namespace servicebench {

// ---------------------------------------------------------------------------
// The load client

// Reads one streamed answer: the head, the chunked body and its SSE lines.
class StreamReader
{
public:
    // Head goes to Size; then Size, Data and DataEnd repeat for each chunk until a chunk of size 0
    // leads to Done. Failed comes only from the head. Done and Failed are final: feed() ignores
    // further bytes.
    enum class State { Head, Size, Data, DataEnd, Done, Failed };

    // Takes the bytes of one read, cut at any place: a head, a size line or an SSE line left
    // unfinished waits in m_line or m_sse for the next call. Every delta completed by this call
    // gets the same `now`. With null `latencies` the deltas are only counted.
    void feed(const char *data, std::size_t size, int64_t now, std::vector<int64_t> *latencies)
    {
        std::size_t i = 0;
        while (i < size && state != State::Done && state != State::Failed) {
            switch (state) {
            case State::Head: {
                // The whole input goes into m_line, as the blank line that ends the head may
                // itself be split between two reads. Whatever follows it is cut off again below as
                // `rest`.
                m_line.append(data + i, size - i);
                i = size;
                const auto end = m_line.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                std::string head = m_line.substr(0, end);
                std::string rest = m_line.substr(end + 4);
                m_line.clear();
                // In "HTTP/1.1 200 OK" the status starts at offset 9, after "HTTP/1.1 ". A head of
                // 12 characters or fewer gives status 0, which fails below.
                status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
                // Header names have no fixed case, so the head is lowered before the search.
                std::transform(head.begin(), head.end(), head.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                headed = true;
                if (status != 200 || head.find("transfer-encoding: chunked") == std::string::npos) {
                    state = State::Failed;
                    break;
                }
                state = State::Size;
                // The body's first bytes often arrive with the head. They now live in `rest`, not
                // in `data`, hence the nested call; it goes one level deep, since the state is
                // already Size. m_line had to be emptied first because Size collects its digits
                // there.
                feed(rest.data(), rest.size(), now, latencies);
                return;
            }
            case State::Size: {
                const char ch = data[i++];
                if (ch != '\n') {
                    m_line += ch;
                    break;
                }
                // The line still holds its '\r', where strtoull stops: "1a\r" gives 26. A chunk
                // extension after the digits is passed over in the same way.
                m_remaining = std::strtoull(m_line.c_str(), nullptr, 16);
                m_line.clear();
                state = m_remaining == 0 ? State::Done : State::Data;
                break;
            }
            case State::Data: {
                // A read may end inside a chunk or run past it. With 26 bytes due and 10 at hand,
                // 10 are taken and 16 stay due; with 40 at hand, 26 are taken and the loop goes on
                // with the other 14.
                const std::size_t take = std::min<std::size_t>(m_remaining, size - i);
                body(data + i, take, now, latencies);
                i += take;
                m_remaining -= take;
                if (m_remaining == 0)
                    state = State::DataEnd;
                break;
            }
            case State::DataEnd:
                // Skips the line break after the chunk's data. Without this step Size would read
                // it as an empty line, take that for size 0 and end the answer early.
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
    // Splits the unchunked bytes into lines. Chunk borders mean nothing here: an event spread over
    // two chunks is put together in m_sse and judged at its '\n'.
    void body(const char *data, std::size_t size, int64_t now, std::vector<int64_t> *latencies)
    {
        bodyBytes += size;
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != '\n') {
                m_sse += data[i];
                continue;
            }
            // rfind with position 0 tests only the start of the line, so other SSE fields and
            // blank lines are dropped.
            if (m_sse.rfind("data: ", 0) == 0) {
                if (m_sse.find("\"type\":\"response.output_text.delta\"") != std::string::npos) {
                    ++deltas;
                    // The marker is 10 characters long, so the number starts at `at` + 10. A delta
                    // without a stamp is counted but gives no latency. The stamp and `now` must
                    // come from the same clock.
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

    // Shared by Head and Size, so it must be empty at each change between them.
    std::string m_line;
    std::string m_sse;
    uint64_t m_remaining = 0;
};

struct RunResult
{
    int streams = 0;
    int ok = 0;
    // Failed streams by message, so that equal failures add up under one key.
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
    // The span runs from the first delta of any stream to the last of any, which leaves out
    // connecting and waiting for the first one. With no delta, or all of them in one instant, it
    // is 0, and the rates below then return 0 rather than divide by it.
    double seconds() const { return lastDelta > firstDelta ? (lastDelta - firstDelta) / 1e9 : 0; }
    double deltasPerSecond() const { return seconds() > 0 ? deltas / seconds() : 0; }
    double bytesPerSecond() const { return seconds() > 0 ? bytes / seconds() : 0; }
    // `p` is a fraction from 0 to 1. With 200 latencies, 0.5 picks index 100, and 1.0 would pick
    // 200 and is held at 199. nth_element puts just that one in its sorted place, which is cheaper
    // than a full sort but reorders `latencies`.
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
        // Started in the constructor's body, when the members declared after m_thread exist too.
        // The work guard keeps m_io.run() from returning while no stream is open.
        m_thread = std::thread([this] {
            m_tid = gettid();
            m_io.run();
        });
    }
    // The kernel's id of the client thread; 0 until that thread has begun to run.
    pid_t thread() const { return m_tid; }
    ~LoadClient()
    {
        m_work.reset();
        // stop() makes run() return even if handlers are still queued; the join then has to come
        // before the members the thread uses are destroyed.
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
        // Must be set whenever whenAllFirstDelta is, as it is called right after it without a
        // test. On a timeout it is called too, so it has to bear a second call.
        std::function<void()> releaseIdle;
    };

    // Blocks until every stream has ended, well or not, and hands over the result. `upstream` must
    // be set.
    RunResult run(const Options &o)
    {
        m_options = o;
        m_result = RunResult{};
        m_result.streams = o.streams;
        // Room for all samples up front, so that the vector does not grow and copy in the middle
        // of the timed reads: 1000 streams of 200 deltas make 200 000 entries.
        if (o.latencies)
            m_result.latencies.reserve(std::size_t(o.streams) * std::size_t(o.deltas));
        // No stream exists yet, so the counters can be reset without the lock.
        m_headed = m_failed = m_firstDelta = m_finished = 0;
        m_connecting = 0;
        m_sockets.assign(std::size_t(o.streams), nullptr);
        net::co_spawn(m_io, launch(), net::detached);

        const auto deadline = std::chrono::steady_clock::now() + o.timeout;
        bool gateReleased = false;
        // Without a callback the idle step counts as done from the start.
        bool idleDone = !o.whenAllFirstDelta;
        std::unique_lock lock(m_mutex);
        // The counters are tested under the lock before each wait, so a change made just before
        // the wait is not missed.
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
                // The client thread needs this mutex to count, and a slow callback would stall all
                // streams if it were held. Counters may have moved meanwhile with nobody waiting,
                // so `continue` tests them again before sleeping.
                lock.unlock();
                o.whenAllFirstDelta();
                o.releaseIdle();
                lock.lock();
                continue;
            }
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                lock.unlock();
                // Streams held back by the upstream could not end by themselves, so both holds are
                // lifted before the sockets are closed.
                o.upstream->releaseGate();
                if (o.releaseIdle)
                    o.releaseIdle();
                // Sockets are not for use from two threads, so the closing is posted to the thread
                // that owns them. It makes pending reads fail; those coroutines resume after this
                // handler and then find m_timedOut set.
                net::post(m_io, [this] {
                    for (tcp::socket *s : m_sockets)
                        if (s) {
                            boost::system::error_code ignored;
                            s->close(ignored);
                        }
                    m_timedOut = true;
                });
                lock.lock();
                // Waits with no deadline, since the coroutines still write to m_result until they
                // have counted themselves as finished.
                m_changed.wait(lock, [&] { return m_finished == o.streams; });
                break;
            }
        }
        lock.unlock();
        // Results are written on the client thread: read them there.
        std::promise<RunResult> out;
        // Posted after the timeout's handler, so m_timedOut is false again for the next run.
        // Capturing `out` by reference works because this function waits for the value.
        net::post(m_io, [&] {
            m_timedOut = false;
            out.set_value(std::move(m_result));
        });
        return out.get_future().get();
    }

private:
    // For the client thread. The change is made under the lock so that run() cannot miss it
    // between its test and its wait; the notice comes after the lock is released, so run() does
    // not wake only to block.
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
            // A stream counts as connecting until its answer's head has arrived or it has ended,
            // so the bound covers the proxy's work on new requests and not just the TCP connect. A
            // plain int is enough, as launch() and the streams share one thread.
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
        // The counter lives as long as the process, so identifiers are not repeated by later runs.
        // Stream 5 on the first call gets "00000005-0001-4000-8", three digits from the process
        // id, then "-005eedbe0001": 36 characters in the shape of a version 4 UUID, which fit `id`
        // with their end mark.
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
        // Lets the timeout close a socket that lives in this coroutine. The entry is set back to
        // null before the coroutine ends, so no pointer outlives its socket.
        m_sockets[std::size_t(index)] = &socket;
        StreamReader reader;
        std::string error;
        bool connecting = true;
        // Gives the place in launch()'s bound back once, however often it is called.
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
                // Taken before the parsing, so the client's own work on this block does not count
                // as latency.
                const int64_t now = monoNs();
                const int before = reader.deltas;
                // After a failed read `n` is 0 and this does nothing; the checks below then deal
                // with `ec`.
                reader.feed(buffer.data(), n, now, m_options.latencies ? &m_result.latencies : nullptr);
                if (reader.headed && connecting) {
                    endConnecting();
                    bump(m_headed);
                }
                if (reader.deltas > before) {
                    // Zero stands for no delta yet.
                    if (m_result.firstDelta == 0 || now < m_result.firstDelta)
                        m_result.firstDelta = now;
                    m_result.lastDelta = std::max(m_result.lastDelta, now);
                    if (!firstDelta) {
                        firstDelta = true;
                        bump(m_firstDelta);
                    }
                }
                // Tested before `ec`, so a connection closed after the last chunk is no error.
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

        // A stream can end in order and still be short: it counts as ok only with the completed
        // event and exactly the expected number of deltas.
        if (error.empty() && (!reader.completed || reader.deltas != m_options.deltas))
            error = "incomplete answer";
        // Failed streams add what they did receive.
        m_result.deltas += reader.deltas;
        m_result.bytes += int64_t(reader.bodyBytes);
        if (error.empty())
            ++m_result.ok;
        else
            ++m_result.errors[error];
        // A stream that broke after its first delta is already in m_firstDelta. Adding it to
        // m_failed would count it twice in the sum run() compares with the number of streams.
        const bool failedEarly = !error.empty() && (connecting || !reader.deltas);
        endConnecting();
        // Has to be the last step: once m_finished reaches the number of streams, run() takes the
        // result away.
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
    // Not owned: each points into a running stream() and is null before its connect and after its
    // end.
    std::vector<tcp::socket *> m_sockets;
    int m_connecting = 0;
    bool m_timedOut = false;

    // Guards the four counters below.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_headed = 0, m_failed = 0, m_firstDelta = 0, m_finished = 0;
};

} // namespace servicebench
