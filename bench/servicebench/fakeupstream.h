/*
 * Runs an HTTP server on a free loopback port and a thread of its own, answering requests with
 * chunked server-sent events. The phase in force decides how many deltas a stream gets and when.
 * Streams first gather at a gate until the expected number has come, so that they run at the same
 * time, and each delta carries its sending time. Connections are coroutines on that one thread,
 * and changes from outside are posted to it, so the shared state needs no locks. Set the phase
 * before sending a run's requests.
 */
#pragma once

// The fake model API: answers every request with a stream of deltas, paced,
// at full speed or held idle.

#include "processes.h"

namespace servicebench {

// ---------------------------------------------------------------------------
// The fake model API

enum class Mode { Paced, FullSpeed, Idle };

// The interval spaces the deltas of paced streams only. Idle streams send one delta whatever the
// count says.
struct Phase
{
    Mode mode = Mode::Paced;
    int deltas = 50;
    std::chrono::nanoseconds interval = 50ms;
    int expected = 1; // requests to wait for before any stream goes on
};

// Frames data as one HTTP chunk, with its length in hexadecimal: 26 bytes start with "1a". The
// data must not be empty, as a chunk of length zero ends the answer.
inline std::string chunk(const std::string &data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Used in turn, starting over after the 22nd. They are pasted into JSON without escaping, so a
// quote or backslash must not be added.
const char *const Words[] = {" Emma",    " is",  " a",        " novel",  " about", " youthful",
                             " hubris",  " and", " the",      " perils", " of",    " misconstrued",
                             " romance", ",",    " set",      " in",     " the",   " fictional",
                             " village", " of",  " Highbury", "."};

// Build this right before writing it, because the sending time is taken here and anything in
// between would count as latency. The first delta has sequence number 4.
inline std::string deltaEvent(int sequence)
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

inline std::string answerHead()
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

// Numbers the closing event after the last delta: 50 deltas end at 53, so this one is 54. The
// empty chunk ends the answer but not the connection, which can carry another request.
inline std::string answerTail(int deltas)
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
        // Port 0 lets the kernel choose, and port() tells the choice. The socket is listening
        // before the thread starts, so clients may connect as soon as the constructor returns.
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
        // Open streams are abandoned, not finished. The thread has to be joined before the members
        // it uses go away.
        m_io.stop();
        m_thread.join();
    }
    uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    pid_t thread() const { return m_tid; }

    // The answer to the next requests; streams wait until `expected` have come.
    void setPhase(const Phase &phase)
    {
        // Both timers are set to a time that never comes and serve as gates: waiting streams are
        // woken by cancelling. Since this also resets the counters, call it between runs.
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
            // The flag is needed besides the cancel, which wakes only streams already waiting; a
            // later one sees the flag and does not wait.
            m_idleReleased = true;
            m_idleGate.cancel();
        });
    }

private:
    // Runs f on the server's thread and returns when it is done, so a change is in force for the
    // next request. Calling it from that thread would block for good.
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
        // Only the first call counts, so the common starting time of the paced streams does not
        // move.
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
        // Sends small deltas at once instead of holding them back to be joined with later ones,
        // which would distort the latency.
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
            // Header names may come in any case.
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            if (const auto at = head.find("content-length:"); at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
            // Waits for the whole body, with 4 bytes for the blank line: a head of 120 and a body
            // of 300 need 424. Bytes beyond that stay in the buffer for the next request.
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
        // A copy, so a stream under way keeps its phase when the next one is set.
        const Phase phase = m_phase;
        auto [hec, hn] = co_await net::async_write(socket, net::buffer(answerHead()), asTuple);
        if (hec)
            co_return false;
        // With 3 expected, the first two wait and the third opens the gate and goes straight on.
        if (++m_arrived >= phase.expected)
            release();
        if (!m_released)
            co_await m_gate.async_wait(asTuple);

        net::steady_timer timer(m_io);
        // Starts each stream at a random point within one interval. With 1000 streams every 50 ms,
        // a delta is due about every 50 µs rather than 1000 at once.
        const auto start = m_releasedAt + std::chrono::nanoseconds(std::uniform_int_distribution<int64_t>(
                                              0, std::max<int64_t>(0, phase.interval.count() - 1))(m_random));
        const int deltas = phase.mode == Mode::Idle ? 1 : phase.deltas;
        for (int i = 0; i < deltas; ++i) {
            if (phase.mode == Mode::Paced) {
                // Counted from the start, not from the previous delta, so one late write does not
                // delay the ones after it.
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

    // Declared first and so destroyed last, as the acceptor and the timers depend on it.
    net::io_context m_io{1};
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    // Written by the server's thread and read by others; it is 0 until that thread has begun.
    std::atomic<pid_t> m_tid{0};
    Phase m_phase;
    int m_arrived = 0;
    bool m_released = false;
    bool m_idleReleased = false;
    std::chrono::steady_clock::time_point m_releasedAt;
    net::steady_timer m_gate;
    net::steady_timer m_idleGate;
    // The fixed seed gives the same series of offsets in each run of the program.
    std::mt19937_64 m_random{42};
};

} // namespace servicebench
