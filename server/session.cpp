/*
 * Serves one client connection from the TLS handshake to the close. serveConnection() reads
 * request heads in a loop and makes a new Exchange for each; a model request then passes the
 * checks and the limiter in serveModelRequest() and is streamed by relay(). In relay() three
 * coroutines run side by side, one passing the answer on, one watching the client and one keeping
 * the time limits; they share plain local variables, as they run on one worker's thread. The read
 * buffer belongs to the connection, so bytes read ahead during one answer become the next request.
 */
#include "connection.h"
#include "log.h"
#include "policy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace tomely {
namespace {

// Errors come back as values instead of exceptions, so a caller that needs to know has to look at
// ec.
constexpr auto asTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t HeaderLimit = 16 * 1024;
constexpr std::size_t ErrorBodyLimit = 1024 * 1024;
constexpr std::size_t RelayBufferBytes = 8 * 1024;
// Room before a relayed piece for its chunk-size line, and after it for the
// CRLF, so that a chunk goes out as one buffer made in place.
constexpr std::size_t ChunkHeadRoom = 2 * sizeof(std::size_t) + 2;
constexpr std::size_t ChunkTailRoom = 2;
constexpr std::size_t MaxLineBytes = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Stands for no deadline: it is later than any clock reading and drops out of a std::min with a
// real one.
constexpr Clock::time_point Never = Clock::time_point::max();

// The n bytes at buffer + ChunkHeadRoom as one chunk of a chunked body.
net::const_buffer frameChunk(char *buffer, std::size_t n)
{
    // The caller must leave ChunkHeadRoom bytes before the data and ChunkTailRoom after it. n must
    // not be 0: that would give "0\r\n\r\n", which ends a chunked body.
    char *const data = buffer + ChunkHeadRoom;
    data[n] = '\r';
    data[n + 1] = '\n';
    char *head = data;
    *--head = '\n';
    *--head = '\r';
    // The size is written backwards from the data, so its number of digits need not be known
    // first. For n = 300 the digits come out as c, 2, 1, giving "12c" before the CRLF. A 64-bit
    // size has at most 16 digits, which with the CRLF just fills ChunkHeadRoom.
    std::size_t rest = n;
    do {
        *--head = "0123456789abcdef"[rest & 15];
        rest >>= 4;
    } while (rest);
    // Covers size line, data and closing CRLF: 5 + 300 + 2 = 307 bytes for n = 300.
    return net::buffer(head, std::size_t(data + n + ChunkTailRoom - head));
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Follows the SSE lines passing through, to find the usage of a finished
// answer. Holds one line at most.
class UsageScanner
{
public:
    // A piece may end anywhere in a line. What has no newline yet is kept in m_line and completed
    // by later calls, so pieces must be fed in stream order.
    void feed(const char *data, std::size_t size)
    {
        const char *end = data + size;
        while (data < end) {
            const char *newline = static_cast<const char *>(std::memchr(data, '\n', std::size_t(end - data)));
            if (newline && m_line.empty() && !m_skipping) {
                // A whole line in the piece, the usual case: looked at where it is.
                const std::string_view line(data, std::size_t(newline - data));
                // A line with a '\r' takes the slower way through append(), which drops it.
                if (line.find('\r') == std::string_view::npos) {
                    look(line);
                    data = newline + 1;
                    continue;
                }
            }
            append(data, newline ? newline : end);
            if (!newline)
                break;
            // An overlong line is not looked at, but its newline ends the skipping, so the next
            // line counts again.
            if (!m_skipping)
                look(m_line);
            m_line.clear();
            m_skipping = false;
            data = newline + 1;
        }
    }
    int64_t tokens() const { return m_tokens; }
    // Tells whether the bytes fed so far stop inside a line, which errorEvent() needs to know.
    bool midLine() const { return !m_line.empty() || m_skipping; }

private:
    void look(std::string_view line)
    {
        // A later usage replaces an earlier one, so the last one in the stream counts; a line
        // without usage changes nothing. A line shorter than five characters simply does not
        // match.
        if (line.substr(0, 5) == "data:")
            if (std::optional<int64_t> t = outputTokensIn(line.substr(5)))
                m_tokens = *t;
    }

    // Adds a piece of a line without its '\r's, up to the limit.
    void append(const char *from, const char *to)
    {
        if (m_skipping)
            return;
        // The limit is checked before the '\r's are taken out. Once it is passed, the part already
        // held is dropped and the rest of the line ignored, which bounds the memory one stream can
        // take.
        if (m_line.size() + std::size_t(to - from) > MaxLineBytes) {
            m_skipping = true;
            m_line.clear();
            m_line.shrink_to_fit();
            return;
        }
        // Copies the stretches between the '\r's: "ab\rcd" is added as "ab" and then "cd".
        for (const char *cr;
             (cr = static_cast<const char *>(std::memchr(from, '\r', std::size_t(to - from)))); from = cr + 1)
            m_line.append(from, cr);
        m_line.append(from, to);
    }

    // The start of a line whose newline has not come yet; empty between lines and while skipping.
    std::string m_line;
    bool m_skipping = false;
    // Stays 0 until a usage is seen, and relay() then has nothing to count.
    int64_t m_tokens = 0;
};

void replaceAll(std::string &text, const std::string &what, const std::string &with)
{
    // An empty search text is found at every position, so the loop below would not end.
    if (what.empty())
        return;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// One request and its answer. It refers to the connection and its buffer, which outlive it, and is
// made anew for each request so that no flag or record carries over.
struct Exchange
{
    Exchange(Service &service, ClientConnection &connection, beast::flat_buffer &buffer)
        : service(service)
        , connection(connection)
        , buffer(buffer)
    {
    }

    Service &service;
    ClientConnection &connection;
    beast::flat_buffer &buffer;
    std::string method;
    std::string path;
    // HTTP/1.1 in Beast's notation, major * 10 + minor; used as it is when no valid head was read.
    int version = 11;
    // A handler clears this before writing to have the connection closed after the answer; write()
    // also tells the client.
    bool keepAlive = true;
    AccessRecord record;
    // Taken when the exchange is made, after the head was read, so the logged duration leaves out
    // the wait for the request.
    Clock::time_point started = Clock::now();
    std::string model;

    ClientStream &stream() { return connection.stream; }
    Upstream &upstream() { return connection.worker.upstream; }

    // Completes a response with the fields common to these answers and sends it; false means the
    // write failed. The response must stay alive until this is done, as async_write works on it by
    // reference.
    net::awaitable<bool> write(http::response<http::string_body> &response)
    {
        response.version(version);
        response.keep_alive(keepAlive);
        response.set(http::field::server, "tomely-service");
        // Sets the length from the body, so the body must be in place before write() is called.
        response.prepare_payload();
        record.status = response.result_int();
        stream().expires_after(service.config().server.writeTimeout);
        auto [ec, n] = co_await http::async_write(stream(), response, asTuple);
        // Counted on failure as well, since part of the answer may have gone out.
        record.bytes += n;
        co_return !ec;
    }

    // Prepared outside co_await expressions: temporaries there are not safe
    // with every compiler.
    void json(http::status status, std::string body)
    {
        // Replaces the whole response, so further fields have to be set after this call.
        response = {status, version};
        response.set(http::field::content_type, "application/json");
        response.body() = std::move(body);
    }
    void error(const ApiError &e, std::string_view outcome)
    {
        record.outcome = outcome;
        json(static_cast<http::status>(e.status), errorBody(e));
    }
    net::awaitable<bool> send() { co_return co_await write(response); }

    http::response<http::string_body> response;
};

// ---------------------------------------------------------------------------

net::awaitable<void> sendHealth(Exchange &x)
{
    Service &s = x.service;
    nlohmann::json body;
    bool ok = true;
    // The first case that applies gives the reason: a service that is stopping says so even if
    // Redis is lost too.
    if (s.draining()) {
        ok = false;
        body = {{"status", "stopping"}, {"reason", "the service is shutting down"}};
    } else if (!x.upstream().problem().empty()) {
        ok = false;
        body = {{"status", "unavailable"}, {"reason", x.upstream().problem()}};
    } else if (!s.usingRedis()) {
        ok = false;
        body = {{"status", "degraded"}, {"reason", "Redis is unreachable: local limits in use"}};
    } else {
        body = {{"status", "ok"}};
    }
    body["limits"] = s.usingRedis() ? "redis" : "local";
    x.record.outcome = ok ? "ok" : "unavailable";
    x.json(ok ? http::status::ok : http::status::service_unavailable, body.dump());
    co_await x.send();
}

net::awaitable<void> sendMetrics(Exchange &x)
{
    http::response<http::string_body> response{http::status::ok, x.version};
    response.set(http::field::content_type, "text/plain; version=0.0.4");
    response.body() = x.service.metrics().text();
    x.record.outcome = "ok";
    co_await x.write(response);
}

// For failures before the answer has begun, while a status can still be chosen: 504 when the API
// stayed silent too long, 502 for the rest.
ApiError upstreamError(const UpstreamFailure &f)
{
    switch (f.kind) {
    case UpstreamFailure::Kind::FirstByteTimeout:
        return {504, f.message, "upstream_error", "upstream_timeout"};
    case UpstreamFailure::Kind::Connect:
        return {502, f.message, "upstream_error", "upstream_unreachable"};
    default:
        return {502, f.message, "upstream_error", "upstream_failed"};
    }
}

// The rest of the answer after a failure in the middle of a stream: one
// error event that either API's reader in the app takes as the reason.
std::string errorEvent(const UpstreamFailure &f, bool midLine)
{
    const std::string code =
        f.kind == UpstreamFailure::Kind::IdleTimeout ? "upstream_timeout" : "upstream_failed";
    nlohmann::json event = {{"type", "error"},
                            {"error", {{"message", f.message}, {"type", "upstream_error"}, {"code", code}}}};
    // After a cut line, the blank line closes the unfinished event; otherwise the error would be
    // read as part of it.
    return std::string(midLine ? "\n\n" : "") + "data: " + event.dump() + "\n\n";
}

// Passes one model request to the API and its answer back, piece by piece,
// while watching the client: if it goes away, the API request is closed.
net::awaitable<void> relay(Exchange &x, const std::string &client, const Admission &admission,
                           const std::string &requestBody)
{
    Service &s = x.service;
    std::unique_ptr<UpstreamCall> call = x.upstream().call();
    // Set by watchClient() and read by pass(). With it, a failure that follows the client's
    // leaving is logged as cancelled and not as the API's fault.
    bool clientGone = false;
    Clock::time_point writeBy = Never; // while the answer's body is being written
    UsageScanner usage; // outside the exchange: a client that leaves at the very end still used the tokens

    auto watchClient = [&]() -> net::awaitable<void> {
        // Any bytes are kept for the next request; an end or error means the
        // app has gone.
        for (;;) {
            // Keeps a client that sends on during a long answer from growing the buffer without
            // bound; one round adds at most 1024 bytes.
            if (x.buffer.size() > HeaderLimit) {
                // Enough read ahead: stop reading, but keep waiting with the answer.
                net::steady_timer forever(x.stream().get_executor(), net::steady_timer::time_point::max());
                // Returning at once would count as finished and end the whole group, the answer
                // with it. The wait ends when the group is cancelled.
                co_await forever.async_wait(asTuple);
                co_return;
            }
            // Plain TCP is read on the socket itself, past the stream's write
            // timeout; TLS has to go through its stream, with the read's timer
            // (shared with earlier reads) set to never.
            std::size_t n = 0;
            boost::system::error_code ec;
            if (x.stream().secure()) {
                x.stream().expires_never();
                std::tie(ec, n) = co_await x.stream().async_read_some(x.buffer.prepare(1024), asTuple);
            } else {
                std::tie(ec, n) =
                    co_await x.stream().socket().async_read_some(x.buffer.prepare(1024), asTuple);
            }
            if (ec) {
                // An aborted read was ended from this side, for instance because pass() has
                // finished, and does not mean that the client left.
                if (ec != net::error::operation_aborted) {
                    clientGone = true;
                    call->cancel();
                }
                co_return;
            }
            // Only now do the bytes count as part of the buffer; a failed read leaves its content
            // as it was.
            x.buffer.commit(n);
        }
    };

    auto pass = [&]() -> net::awaitable<void> {
        // Nothing has been sent to the client up to here, so a failure can still become a proper
        // error status.
        std::optional<UpstreamFailure> failure = co_await call->begin(x.path, requestBody);
        if (failure) {
            if (failure->kind == UpstreamFailure::Kind::Cancelled || clientGone) {
                x.record.outcome = "cancelled";
                co_return;
            }
            x.keepAlive = false;
            x.error(upstreamError(*failure), "upstream_error");
            co_await x.send();
            co_return;
        }
        // The metric is in seconds and the log in milliseconds: a first byte after 250 ms is 0.25
        // here and 250 below.
        s.metrics().firstByte(std::chrono::duration<double>(call->firstByte()).count());
        x.record.firstByteMs = std::chrono::duration<double, std::milli>(call->firstByte()).count();

        const int status = call->status();
        if (status < 200 || status > 299) {
            // The API's own error, unchanged but for the key, which never leaves.
            std::string body;
            std::array<char, RelayBufferBytes> piece;
            for (;;) {
                UpstreamPiece p = co_await call->read(piece.data(), piece.size());
                // Past the limit the API's body is still read to its end but no longer kept. With
                // 1,048,000 bytes held, a piece of 8192 adds only the 576 that fit.
                if (body.size() < ErrorBodyLimit)
                    body.append(piece.data(), std::min(p.size, ErrorBodyLimit - body.size()));
                if (p.failure && p.failure->kind == UpstreamFailure::Kind::Cancelled) {
                    x.record.outcome = "cancelled";
                    co_return;
                }
                // A failure other than a cancel also ends the loop, and what has arrived is passed
                // on.
                if (p.done || p.failure)
                    break;
            }
            // Done on the collected body and not piece by piece, because a key split between two
            // pieces would not be found.
            replaceAll(body, s.config().apiKey, "[redacted]");
            http::response<http::string_body> response{static_cast<http::status>(status), x.version};
            if (!call->contentType().empty())
                response.set(http::field::content_type, call->contentType());
            if (!call->retryAfter().empty())
                response.set(http::field::retry_after, call->retryAfter());
            response.body() = std::move(body);
            x.record.outcome = "upstream_status";
            co_await x.write(response);
            co_return;
        }

        // Only the head goes through Beast; the body's chunks are framed by frameChunk() and
        // written directly.
        http::response<http::empty_body> head{static_cast<http::status>(status), x.version};
        head.set(http::field::server, "tomely-service");
        head.set(http::field::content_type,
                 call->contentType().empty() ? std::string("text/event-stream") : call->contentType());
        head.set(http::field::cache_control, "no-cache");
        // Asks an nginx in front to pass the pieces on at once instead of collecting them.
        head.set("X-Accel-Buffering", "no");
        if (!call->requestId().empty())
            head.set("X-Request-Id", call->requestId());
        head.keep_alive(x.keepAlive);
        head.chunked(true);
        // Set by hand because this answer does not go through Exchange::write().
        x.record.status = status;
        http::response_serializer<http::empty_body> serializer{head};
        x.stream().expires_after(s.config().server.writeTimeout);
        auto [hec, hn] = co_await http::async_write_header(x.stream(), serializer, asTuple);
        if (hec) {
            call->cancel();
            x.record.outcome = "cancelled";
            co_return;
        }
        x.record.bytes += hn;
        // From here on the watchdog keeps the write timeout: no timer per write.
        x.stream().expires_never();
        ClientStream::Untimed bodyStream = x.stream().untimed();

        auto lastRenewal = Clock::now();
        // Leaves time for further tries before the lease runs out: with a lease of 60 s, the first
        // piece that comes more than 20 s after the last renewal renews it.
        const auto renewEvery = s.config().limits.leaseTtl / 3;
        std::array<char, ChunkHeadRoom + RelayBufferBytes + ChunkTailRoom> piece;
        char *const into = piece.data() + ChunkHeadRoom;
        for (;;) {
            // Read to where the data has to lie for frameChunk(), so no byte is copied to build
            // the chunk.
            UpstreamPiece p = co_await call->read(into, RelayBufferBytes);
            // A piece can carry data together with a failure or the end, so the data goes out
            // before either is handled.
            if (p.size > 0) {
                // Straight into the socket when it takes it all, as it nearly
                // always does; else the rest is waited for.
                net::const_buffer chunk = frameChunk(piece.data(), p.size);
                boost::system::error_code ec;
                // Moves the buffer past what was taken: of 307 bytes with 200 written, the last
                // 107 remain for the waiting write.
                chunk += x.stream().write_some_now(chunk, ec);
                if (!ec && chunk.size() > 0) {
                    // Set only around a write that has to wait; watch() closes the stream if the
                    // time passes first.
                    writeBy = Clock::now() + s.config().server.writeTimeout;
                    std::tie(ec, std::ignore) = co_await net::async_write(bodyStream, chunk, asTuple);
                    writeBy = Never;
                }
                if (ec) {
                    call->cancel();
                    x.record.outcome = "cancelled";
                    co_return;
                }
                x.record.bytes += p.size;
                s.metrics().bytesStreamed(p.size);
                // The framing lies outside these bytes, so the scanner sees them as the API sent
                // them.
                usage.feed(into, p.size);
                if (Clock::now() - lastRenewal > renewEvery) {
                    lastRenewal = Clock::now();
                    co_await s.limited([&](Limiter &l) { return l.renew(client, admission); });
                }
            }
            if (p.failure) {
                if (p.failure->kind == UpstreamFailure::Kind::Cancelled || clientGone) {
                    x.record.outcome = "cancelled";
                    co_return;
                }
                // The success status has already gone out, so the failure can only be told inside
                // the stream. The last chunk then still ends the body properly.
                const std::string event = errorEvent(*p.failure, usage.midLine());
                const auto chunk = http::make_chunk(net::buffer(event));
                const auto last = http::make_chunk_last();
                writeBy = Clock::now() + s.config().server.writeTimeout;
                co_await net::async_write(bodyStream, chunk, asTuple);
                co_await net::async_write(bodyStream, last, asTuple);
                writeBy = Never;
                x.record.outcome = "upstream_error";
                x.keepAlive = false;
                break;
            }
            // Only an answer whose last chunk was written too is logged as ok.
            if (p.done) {
                const auto last = http::make_chunk_last();
                writeBy = Clock::now() + s.config().server.writeTimeout;
                auto [ec, n] = co_await net::async_write(bodyStream, last, asTuple);
                writeBy = Never;
                x.record.outcome = ec ? "cancelled" : "ok";
                break;
            }
        }
    };

    // The stream's time limits (the API's silence within the body, a write
    // to a slow reader) are deadlines set with each read and write, kept by
    // this one timer, re-armed only when it goes off. It never sleeps longer
    // than the shortest limit, so any deadline set meanwhile is still met.
    auto watch = [&]() -> net::awaitable<void> {
        // With an idle limit of 60 s and a write limit of 30 s, the timer sleeps 30 s at most. A
        // write deadline set just after it was armed lies 30 s ahead, so the timer wakes before
        // it.
        const auto longestSleep =
            std::min<Clock::duration>(call->idleTimeout(), s.config().server.writeTimeout);
        net::steady_timer timer(x.stream().get_executor());
        for (;;) {
            const auto now = Clock::now();
            if (call->readDeadline() <= now)
                call->expire();
            if (writeBy <= now) {
                // Cleared first: a deadline left in the past would make the timer go off at once,
                // again and again.
                writeBy = Never;
                x.stream().close(); // the write under way ends with an error
            }
            timer.expires_at(std::min({call->readDeadline(), writeBy, now + longestSleep}));
            auto [ec] = co_await timer.async_wait(asTuple);
            if (ec)
                co_return;
        }
    };

    s.metrics().streamOpened();
    // The first of the three to finish cancels the others, and the group ends only when all have
    // stopped. The locals they refer to are therefore no longer in use afterwards.
    co_await (pass() || watchClient() || watch());
    s.metrics().streamClosed();
    // Reached after a cancelled or failed stream as well, so tokens already reported are counted
    // for the client.
    if (const int64_t tokens = usage.tokens(); tokens > 0)
        co_await s.limited([&](Limiter &l) { return l.addOutputTokens(client, tokens); });
    if (clientGone)
        x.keepAlive = false;
}

// The answer to a request body over the configured limit.
void refuseTooLarge(Exchange &x, const Config &config)
{
    // The callers clear keepAlive first, because the rest of the body stays unread.
    x.error({413, "The request body is larger than " + std::to_string(config.policy.maxBodyBytes) + " bytes.",
             "invalid_request_error", "request_too_large"},
            "rejected");
}

// The checks go from cheap to costly: credentials, body, policy, the upstream's state, and the
// limiter last, so a request refused earlier takes no lease. Each refusal is answered here; only
// an admitted request reaches relay().
net::awaitable<void> serveModelRequest(Exchange &x, Endpoint endpoint,
                                       http::request_parser<http::string_body> &parser)
{
    Service &s = x.service;
    const Config &config = s.config();
    const auto &head = parser.get();

    // Checked on the head alone: a stranger's body is never read.
    const std::string_view key = head["X-Tomely-Partial-Key"];
    const std::string_view id = head["X-Tomely-Client-Identifier"];
    const auto refusal = [&]() -> std::optional<std::pair<const char *, const char *>> {
        if (!isAppKey(config.auth.appKeys, key))
            return std::pair{"The app key is missing or not valid for this service.", "invalid_app_key"};
        if (!isClientIdentifier(id))
            return std::pair{"The client identifier is missing or malformed.", "invalid_client_identifier"};
        return std::nullopt;
    }();
    if (refusal) {
        // The body is still unread, and on a reused connection it would be parsed as the next
        // request.
        x.keepAlive = false;
        x.error({401, refusal->first, "invalid_request_error", refusal->second}, "unauthorized");
        co_await x.send();
        co_return;
    }
    // The limiter and the access log get this hash instead of the identifier itself.
    const std::string client = hashedClient(id);
    x.record.client = client;

    if (!parser.is_done()) {
        x.stream().expires_after(config.server.bodyTimeout);
        auto [ec, n] = co_await http::async_read(x.stream(), x.buffer, parser, asTuple);
        // Met by a body that shows its size only while being read, such as a chunked one; a
        // declared length over the limit already fails in serveConnection().
        if (ec == http::error::body_limit) {
            x.keepAlive = false;
            refuseTooLarge(x, config);
            co_await x.send();
            co_return;
        }
        if (ec) {
            x.keepAlive = false;
            x.record.outcome = "aborted";
            // After a timeout or an abort from this side there is no client to answer; other read
            // errors get a 400.
            if (ec != beast::error::timeout && ec != net::error::operation_aborted) {
                x.error({400, "The request could not be read.", "invalid_request_error", "bad_request"},
                        "rejected");
                co_await x.send();
            }
            co_return;
        }
    }

    PolicyResult policy = applyPolicy(endpoint, parser.get().body(), config.policy);
    x.model = policy.model;
    x.record.model = x.model;
    // The body has been read in full by now, so the connection can stay open after this refusal
    // and the ones below.
    if (policy.error) {
        x.error(*policy.error, "rejected");
        co_await x.send();
        co_return;
    }
    if (!x.upstream().problem().empty()) {
        x.error({503, "The service is not ready to answer.", "server_error", "service_unavailable"},
                "unavailable");
        co_await x.send();
        co_return;
    }

    // Runs on the limiter's thread; the coroutine then goes on here, on its worker's own.
    const Admission admission = co_await s.limited([&](Limiter &l) { return l.admit(client); });
    if (!admission.admitted) {
        s.metrics().rateLimited(admission.limit);
        // Limits other than tokens and streams get the general text. The limit's name also ends
        // the error code, as in "rate_limit_tokens".
        const std::string text = admission.limit == "tokens" ? "This app has used its answers for today."
                                 : admission.limit == "streams"
                                     ? "Too many answers are being written at once."
                                     : "Too many requests.";
        http::response<http::string_body> response{http::status::too_many_requests, x.version};
        response.set(http::field::content_type, "application/json");
        // At least 1, as 0 would invite the client to try again at once.
        response.set(http::field::retry_after, std::to_string(std::max(1, admission.retryAfterSeconds)));
        response.body() = errorBody(
            {429, text + " Please wait and try again.", "rate_limit_error", "rate_limit_" + admission.limit});
        x.record.outcome = "rate_limited";
        co_await x.write(response);
        co_return;
    }

    co_await relay(x, client, admission, policy.body);
    // Pairs with admit(). relay() reports its failures through the record and returns normally, so
    // a failed or abandoned stream gives its lease back too.
    co_await s.limited([&](Limiter &l) { return l.release(client, admission); });
}

} // namespace

net::awaitable<void> serveConnection(Service &service, Worker &worker, tcp::socket socket)
{
    ClientConnection connection(service, worker, std::move(socket));
    const Config &config = service.config();
    // Kept across requests: bytes read past the end of one request are the start of the next.
    beast::flat_buffer buffer;
    if (connection.stream.secure()) {
        // The handshake gets the same time as a request head, so a silent client cannot hold the
        // connection.
        connection.stream.expires_after(config.server.headerTimeout);
        auto [ec] = co_await connection.stream.tls().async_handshake(net::ssl::stream_base::server, asTuple);
        if (ec)
            co_return; // not TLS, or given up: nothing to answer in
    }

    for (;;) {
        // beginShutdown() closes connections that are not busy. One that was busy at that moment
        // is left open and ends at the check below.
        connection.busy = false;
        if (service.draining())
            break;
        // A Beast parser handles a single message, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        parser.header_limit(HeaderLimit);
        parser.body_limit(config.policy.maxBodyBytes);
        connection.stream.expires_after(config.server.headerTimeout);
        auto [ec, n] = co_await http::async_read_header(connection.stream, buffer, parser, asTuple);
        connection.busy = true;

        Exchange x{service, connection, buffer};
        if (ec == http::error::body_limit) {
            // The declared length alone is over the limit.
            x.keepAlive = false;
            x.record.method = "-";
            x.record.path = "-";
            refuseTooLarge(x, config);
            co_await x.send();
            // Logged here because the break skips the common logging at the end of the loop.
            logAccess(x.record);
            break;
        }
        // bad_target serves only to name Beast's HTTP error category: an error from it means the
        // bytes broke the protocol, while socket errors and timeouts belong to others. A clean end
        // and a head cut short are in that category too and are left out by name.
        if (ec) {
            // A closed, timed-out or closed-by-us connection just ends; a
            // request that is not HTTP gets one answer first.
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message) {
                x.keepAlive = false;
                x.version = 11;
                x.record.method = "-";
                x.record.path = "-";
                x.error({400, "The request is not valid HTTP.", "invalid_request_error", "bad_request"},
                        "malformed");
                co_await x.send();
                logAccess(x.record);
            }
            break;
        }

        const auto &head = parser.get();
        x.version = head.version();
        x.keepAlive = head.keep_alive();
        x.method = std::string(head.method_string());
        const std::string_view target = head.target();
        // Drops the query, so "/healthz?x=1" is served as "/healthz"; without a '?', find() gives
        // npos and the whole target is kept.
        x.path = std::string(target.substr(0, target.find('?')));
        x.record.method = x.method;
        x.record.path = x.path;

        const bool responses = x.path == "/v1/responses";
        const bool chat = x.path == "/v1/chat/completions";
        const bool known = responses || chat || x.path == "/healthz" || x.path == "/metrics";
        // Unknown paths share one name in the metrics, so odd requests cannot add new series
        // without end.
        std::string endpointName = known ? x.path : "other";

        if ((responses || chat) && head.method() == http::verb::post) {
            co_await serveModelRequest(x, responses ? Endpoint::Responses : Endpoint::ChatCompletions,
                                       parser);
        } else {
            // Everything else has no use for a body: read it (within the limit) to
            // keep the connection usable, or close.
            if (!parser.is_done()) {
                connection.stream.expires_after(config.server.bodyTimeout);
                auto [bec, bn] = co_await http::async_read(connection.stream, buffer, parser, asTuple);
                if (bec)
                    x.keepAlive = false;
            }
            if (!known) {
                x.error({404, "There is nothing at " + x.path + ".", "invalid_request_error", "not_found"},
                        "not_found");
                co_await x.send();
            } else if (x.path == "/healthz" && head.method() == http::verb::get) {
                co_await sendHealth(x);
            } else if (x.path == "/metrics" && head.method() == http::verb::get) {
                co_await sendMetrics(x);
            } else {
                http::response<http::string_body> response{http::status::method_not_allowed, x.version};
                response.set(http::field::allow, responses || chat ? "POST" : "GET");
                response.set(http::field::content_type, "application/json");
                response.body() = errorBody({405, x.method + " is not allowed on " + x.path + ".",
                                             "invalid_request_error", "method_not_allowed"});
                x.record.outcome = "method_not_allowed";
                co_await x.write(response);
            }
        }

        x.record.durationMs = msSince(x.started);
        // An outcome still empty here means that no handler set one; it is counted as closed.
        service.metrics().request(endpointName,
                                  std::string(x.record.outcome.empty() ? "closed" : x.record.outcome));
        logAccess(x.record);
        // The socket may have been closed during the answer, by the write limit in relay() or by a
        // shutdown.
        if (!x.keepAlive || !connection.stream.socket().is_open())
            break;
    }
    // Close gently: a client still sending (a refused body) would otherwise
    // get a reset that can destroy the answer it has not read yet.
    if (connection.stream.secure() && connection.stream.socket().is_open()) {
        // close_notify first, so the client can tell this end from a cut.
        connection.stream.expires_after(std::chrono::seconds(1));
        co_await connection.stream.tls().async_shutdown(asTuple);
    }
    boost::system::error_code ec;
    // Ends only the sending side: the client sees the end of the answer while its remaining bytes
    // can still be received.
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Skipped during a shutdown, which should not wait for clients that keep sending.
    if (connection.stream.socket().is_open() && !service.draining()) {
        std::array<char, 4096> scratch;
        std::size_t drained = 0;
        connection.stream.expires_after(std::chrono::seconds(1));
        // Stops after about 1 MiB. The one-second limit is set once before the loop, not renewed
        // with each read.
        while (drained < 1024 * 1024) {
            auto [rec, n] = co_await connection.stream.tcp().async_read_some(net::buffer(scratch), asTuple);
            if (rec)
                break;
            drained += n;
        }
    }
}

} // namespace tomely
