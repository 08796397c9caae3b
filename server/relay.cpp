#include "relay.h"

#include "redact.h"
#include "usagescanner.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>
#include <optional>

using namespace boost::asio::experimental::awaitable_operators;

namespace tomely {
namespace {

// Room before a relayed piece for its chunk-size line, and after it for the
// CRLF, so that a chunk goes out as one buffer made in place.
constexpr std::size_t ChunkHeadRoom = 2 * sizeof(std::size_t) + 2;
constexpr std::size_t ChunkTailRoom = 2;
// An error answer of the API is read whole (to take the key out) within
// this size and the idle time; one that does not end is replaced by ours.
constexpr std::size_t ErrorBodyLimit = std::size_t{64} * 1024;
// After the client has gone, the answer is read on (not relayed) for so
// long, for its usage, which comes right after the last delta.
constexpr auto ReadOnAfterClient = std::chrono::milliseconds(500);
constexpr std::size_t RelayBufferBytes = std::size_t{8} * 1024;

// The n bytes at buffer + ChunkHeadRoom as one chunk of a chunked body.
net::const_buffer frameChunk(char *buffer, std::size_t n)
{
    char *const data = buffer + ChunkHeadRoom;
    data[n] = '\r';
    data[n + 1] = '\n';
    char *head = data;
    *--head = '\n';
    *--head = '\r';
    std::size_t rest = n;
    do {
        *--head = "0123456789abcdef"[rest & 15];
        rest >>= 4;
    } while (rest);
    return net::buffer(head, std::size_t(data + n + ChunkTailRoom - head));
}

// A header value of the API's passed on only in a form the service checked:
// a plain token, without any form of the key.
std::string checkedToken(const std::string &value, const Redactor &redactor, std::size_t longest)
{
    if (value.empty() || value.size() > longest || redactor.containsSecret(value))
        return {};
    for (const char ch : value) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.')
            return {};
    }
    return value;
}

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
    return std::string(midLine ? "\n\n" : "") + "data: " + event.dump() + "\n\n";
}

} // namespace

net::awaitable<int64_t> relay(Exchange &exchange, const std::string &client, const Admission &admission,
                              std::string requestBody)
{
    Service &service = exchange.service;
    std::unique_ptr<UpstreamCall> call = exchange.upstream().call();
    bool clientGone = false;
    bool bodyStarted = false;          // the answer's head has gone to the client
    Clock::time_point writeBy = Never; // while the answer's body is being written
    uint64_t relayed = 0;              // body bytes that reached the client
    UsageScanner usage; // outside the exchange: a client that leaves at the very end still used the tokens
    // HTTP/1.0 has no chunks: the body runs to the close.
    const bool chunked = exchange.version >= 11;
    if (!chunked)
        exchange.keepAlive = false;

    auto watchClient = [&]() -> net::awaitable<void> {
        // Any bytes are kept for the next request; an end or error means the
        // app has gone.
        for (;;) {
            if (exchange.buffer.size() > HeaderLimit) {
                // Enough read ahead: stop reading, but keep waiting with the answer.
                net::steady_timer forever(exchange.stream().get_executor(),
                                          net::steady_timer::time_point::max());
                co_await forever.async_wait(asTuple);
                co_return;
            }
            // Plain TCP is read on the socket itself, past the stream's write
            // timeout; TLS has to go through its stream, with the read's timer
            // (shared with earlier reads) set to never.
            std::size_t n = 0;
            boost::system::error_code ec;
            if (exchange.stream().secure()) {
                exchange.stream().expires_never();
                std::tie(ec, n) =
                    co_await exchange.stream().async_read_some(exchange.buffer.prepare(512), asTuple);
            } else {
                std::tie(ec, n) = co_await exchange.stream().socket().async_read_some(
                    exchange.buffer.prepare(512), asTuple);
            }
            if (ec) {
                if (ec == net::error::operation_aborted)
                    co_return;
                clientGone = true;
                if (bodyStarted) {
                    // The rest is read (not sent) for a while, for its usage.
                    net::steady_timer readOn(exchange.stream().get_executor(), ReadOnAfterClient);
                    auto [tec] = co_await readOn.async_wait(asTuple);
                    if (tec)
                        co_return;
                }
                call->cancel();
                co_return;
            }
            exchange.buffer.commit(n);
        }
    };

    auto pass = [&]() -> net::awaitable<void> {
        std::optional<UpstreamFailure> failure = co_await call->begin(exchange.path, std::move(requestBody));
        if (failure) {
            if (failure->kind == UpstreamFailure::Kind::Cancelled || clientGone) {
                exchange.record.outcome = "cancelled";
                co_return;
            }
            exchange.keepAlive = false;
            exchange.error(upstreamError(*failure), "upstream_error");
            co_await exchange.send();
            co_return;
        }
        service.metrics().firstByte(std::chrono::duration<double>(call->firstByte()).count());
        exchange.record.firstByteMs = std::chrono::duration<double, std::milli>(call->firstByte()).count();
        const Redactor &redactor = service.redactor();
        // A piece goes from the API to the client through the worker's one
        // buffer, used by each stream only between two waits: an idle stream
        // holds no buffer of its own. A write that has to wait (a slow
        // reader, or TLS) takes its bytes along in `held`.
        std::vector<char> &shared = exchange.connection.worker.relayBuffer;
        if (shared.size() < ChunkHeadRoom + RelayBufferBytes + ChunkTailRoom)
            shared.resize(ChunkHeadRoom + RelayBufferBytes + ChunkTailRoom);
        char *const into = shared.data() + ChunkHeadRoom;
        std::string held;

        const int status = call->status();
        if (status < 200 || status > 299) {
            // The API's own error, unchanged but for the key, which never
            // leaves, within a size and a time: one that does not end in
            // time is replaced by the service's own.
            call->limitBodyUntil(Clock::now() + call->idleTimeout());
            std::string body;
            bool whole = false;
            while (body.size() <= ErrorBodyLimit) {
                UpstreamPiece p = co_await call->read(into, RelayBufferBytes);
                body.append(into, p.size);
                if (p.failure && p.failure->kind == UpstreamFailure::Kind::Cancelled) {
                    exchange.record.outcome = "cancelled";
                    co_return;
                }
                if (p.failure)
                    break;
                if (p.done) {
                    whole = body.size() <= ErrorBodyLimit;
                    break;
                }
            }
            if (!whole)
                call->cancel(); // whatever is left of it is not read
            http::response<http::string_body> response{static_cast<http::status>(status), exchange.version};
            if (whole) {
                response.body() = redactor.redact(std::move(body));
                const bool json = nlohmann::json::accept(response.body());
                response.set(http::field::content_type,
                             json ? "application/json" : "text/plain; charset=utf-8");
            } else {
                response.set(http::field::content_type, "application/json");
                response.body() = errorBody({status, "The AI service's error answer did not arrive in full.",
                                             "upstream_error", "upstream_failed"});
                exchange.keepAlive = false;
            }
            if (const std::string retry = checkedToken(call->retryAfter(), redactor, 16);
                !retry.empty() &&
                std::all_of(retry.begin(), retry.end(), [](char c) { return c >= '0' && c <= '9'; }))
                response.set(http::field::retry_after, retry);
            exchange.record.outcome = "upstream_status";
            co_await exchange.write(response);
            co_return;
        }

        // The head is the service's own: only the request identifier is
        // taken from the API, and only as a plain token.
        // In a block of its own: the head's fields are freed once it is out,
        // not held for the length of the stream.
        boost::system::error_code headError;
        {
            http::response<http::empty_body> head{static_cast<http::status>(status), exchange.version};
            head.set(http::field::server, "tomely-service");
            head.set(http::field::content_type, "text/event-stream");
            head.set(http::field::cache_control, "no-cache");
            head.set("X-Accel-Buffering", "no");
            if (const std::string id = checkedToken(call->requestId(), redactor, 128); !id.empty())
                head.set("X-Request-Id", id);
            head.keep_alive(exchange.keepAlive);
            head.chunked(chunked);
            exchange.record.status = status;
            http::response_serializer<http::empty_body> serializer{head};
            exchange.stream().expires_after(service.config().server.writeTimeout);
            auto [hec, hn] = co_await http::async_write_header(exchange.stream(), serializer, asTuple);
            headError = hec;
            exchange.record.bytes += hn;
        }
        if (headError) {
            call->cancel();
            exchange.record.outcome = "cancelled";
            co_return;
        }
        bodyStarted = true;
        // From here on the watchdog keeps the write timeout: no timer per write.
        exchange.stream().expires_never();
        ClientStream::Untimed bodyStream = exchange.stream().untimed();

        auto lastRenewal = Clock::now();
        const auto renewEvery = service.config().limits.leaseTtl / 3;
        // One piece of the body, framed as a chunk where chunks are spoken.
        const auto frame = [&](char *buffer, std::size_t n) {
            return chunked ? frameChunk(buffer, n) : net::const_buffer(buffer + ChunkHeadRoom, n);
        };
        for (;;) {
            UpstreamPiece p = co_await call->read(into, RelayBufferBytes);
            if (p.size > 0) {
                usage.feed(into, p.size);
                if (clientGone)
                    continue; // read on for the usage only
                // Straight into the socket when it takes it all, as it nearly
                // always does; else the rest is waited for.
                net::const_buffer chunk = frame(shared.data(), p.size);
                boost::system::error_code ec;
                chunk += exchange.stream().write_some_now(chunk, ec);
                if (!ec && chunk.size() > 0) {
                    held.assign(static_cast<const char *>(chunk.data()), chunk.size());
                    chunk = net::buffer(held);
                    writeBy = Clock::now() + service.config().server.writeTimeout;
                    std::tie(ec, std::ignore) = co_await net::async_write(bodyStream, chunk, asTuple);
                    writeBy = Never;
                }
                if (ec) {
                    call->cancel();
                    exchange.record.outcome = "cancelled";
                    co_return;
                }
                exchange.record.bytes += p.size;
                relayed += p.size;
                if (Clock::now() - lastRenewal > renewEvery) {
                    lastRenewal = Clock::now();
                    co_await service.limited([&](Limiter &l) { return l.renew(client, admission); });
                }
            }
            if (p.failure) {
                if (p.failure->kind == UpstreamFailure::Kind::Cancelled || clientGone) {
                    exchange.record.outcome = "cancelled";
                    co_return;
                }
                std::string event = errorEvent(*p.failure, usage.midLine());
                writeBy = Clock::now() + service.config().server.writeTimeout;
                if (chunked) {
                    const auto chunk = http::make_chunk(net::buffer(event));
                    const auto last = http::make_chunk_last();
                    co_await net::async_write(bodyStream, chunk, asTuple);
                    co_await net::async_write(bodyStream, last, asTuple);
                } else {
                    co_await net::async_write(bodyStream, net::buffer(event), asTuple);
                }
                writeBy = Never;
                exchange.record.outcome = "upstream_error";
                exchange.keepAlive = false;
                break;
            }
            if (p.done) {
                if (clientGone) {
                    exchange.record.outcome = "cancelled";
                    break;
                }
                boost::system::error_code ec;
                if (chunked) {
                    const auto last = http::make_chunk_last();
                    writeBy = Clock::now() + service.config().server.writeTimeout;
                    std::tie(ec, std::ignore) = co_await net::async_write(bodyStream, last, asTuple);
                    writeBy = Never;
                }
                exchange.record.outcome = ec ? "cancelled" : "ok";
                break;
            }
        }
    };

    // The stream's time limits (the API's silence within the body, a write
    // to a slow reader) are deadlines set with each read and write, kept by
    // this one timer, re-armed only when it goes off. It never sleeps longer
    // than the shortest limit, so any deadline set meanwhile is still met.
    auto watch = [&]() -> net::awaitable<void> {
        const auto longestSleep =
            std::min<Clock::duration>(call->idleTimeout(), service.config().server.writeTimeout);
        net::steady_timer timer(exchange.stream().get_executor());
        for (;;) {
            const auto now = Clock::now();
            if (call->readDeadline() <= now)
                call->expire();
            if (writeBy <= now) {
                writeBy = Never;
                exchange.stream().close(); // the write under way ends with an error
            }
            timer.expires_at(std::min({call->readDeadline(), writeBy, now + longestSleep}));
            auto [ec] = co_await timer.async_wait(asTuple);
            if (ec)
                co_return;
        }
    };

    service.metrics().streamOpened();
    co_await (pass() || watchClient() || watch());
    service.metrics().streamClosed();
    // Once a stream, not once a piece: a counter shared by every thread
    // would move its cache line between cores with each delta.
    service.metrics().bytesStreamed(relayed);
    if (clientGone)
        exchange.keepAlive = false;
    // Every answer that began is counted: by its usage, or by what came of it.
    co_return usage.counted();
}

} // namespace tomely
