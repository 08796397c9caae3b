#include "relay.h"

#include "usagescanner.h"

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
constexpr std::size_t ErrorBodyLimit = 1024 * 1024;
constexpr std::size_t RelayBufferBytes = 8 * 1024;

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

void replaceAll(std::string &text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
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

net::awaitable<void> relay(Exchange &exchange, const std::string &client, const Admission &admission,
                           const std::string &requestBody)
{
    Service &service = exchange.service;
    std::unique_ptr<UpstreamCall> call = exchange.upstream().call();
    bool clientGone = false;
    Clock::time_point writeBy = Never; // while the answer's body is being written
    UsageScanner usage; // outside the exchange: a client that leaves at the very end still used the tokens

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
                    co_await exchange.stream().async_read_some(exchange.buffer.prepare(1024), asTuple);
            } else {
                std::tie(ec, n) = co_await exchange.stream().socket().async_read_some(
                    exchange.buffer.prepare(1024), asTuple);
            }
            if (ec) {
                if (ec != net::error::operation_aborted) {
                    clientGone = true;
                    call->cancel();
                }
                co_return;
            }
            exchange.buffer.commit(n);
        }
    };

    auto pass = [&]() -> net::awaitable<void> {
        std::optional<UpstreamFailure> failure = co_await call->begin(exchange.path, requestBody);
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

        const int status = call->status();
        if (status < 200 || status > 299) {
            // The API's own error, unchanged but for the key, which never leaves.
            std::string body;
            std::array<char, RelayBufferBytes> piece;
            for (;;) {
                UpstreamPiece p = co_await call->read(piece.data(), piece.size());
                if (body.size() < ErrorBodyLimit)
                    body.append(piece.data(), std::min(p.size, ErrorBodyLimit - body.size()));
                if (p.failure && p.failure->kind == UpstreamFailure::Kind::Cancelled) {
                    exchange.record.outcome = "cancelled";
                    co_return;
                }
                if (p.done || p.failure)
                    break;
            }
            replaceAll(body, service.config().apiKey, "[redacted]");
            http::response<http::string_body> response{static_cast<http::status>(status), exchange.version};
            if (!call->contentType().empty())
                response.set(http::field::content_type, call->contentType());
            if (!call->retryAfter().empty())
                response.set(http::field::retry_after, call->retryAfter());
            response.body() = std::move(body);
            exchange.record.outcome = "upstream_status";
            co_await exchange.write(response);
            co_return;
        }

        http::response<http::empty_body> head{static_cast<http::status>(status), exchange.version};
        head.set(http::field::server, "tomely-service");
        head.set(http::field::content_type,
                 call->contentType().empty() ? std::string("text/event-stream") : call->contentType());
        head.set(http::field::cache_control, "no-cache");
        head.set("X-Accel-Buffering", "no");
        if (!call->requestId().empty())
            head.set("X-Request-Id", call->requestId());
        head.keep_alive(exchange.keepAlive);
        head.chunked(true);
        exchange.record.status = status;
        http::response_serializer<http::empty_body> serializer{head};
        exchange.stream().expires_after(service.config().server.writeTimeout);
        auto [hec, hn] = co_await http::async_write_header(exchange.stream(), serializer, asTuple);
        if (hec) {
            call->cancel();
            exchange.record.outcome = "cancelled";
            co_return;
        }
        exchange.record.bytes += hn;
        // From here on the watchdog keeps the write timeout: no timer per write.
        exchange.stream().expires_never();
        ClientStream::Untimed bodyStream = exchange.stream().untimed();

        auto lastRenewal = Clock::now();
        const auto renewEvery = service.config().limits.leaseTtl / 3;
        std::array<char, ChunkHeadRoom + RelayBufferBytes + ChunkTailRoom> piece;
        char *const into = piece.data() + ChunkHeadRoom;
        for (;;) {
            UpstreamPiece p = co_await call->read(into, RelayBufferBytes);
            if (p.size > 0) {
                // Straight into the socket when it takes it all, as it nearly
                // always does; else the rest is waited for.
                net::const_buffer chunk = frameChunk(piece.data(), p.size);
                boost::system::error_code ec;
                chunk += exchange.stream().write_some_now(chunk, ec);
                if (!ec && chunk.size() > 0) {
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
                service.metrics().bytesStreamed(p.size);
                usage.feed(into, p.size);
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
                const std::string event = errorEvent(*p.failure, usage.midLine());
                const auto chunk = http::make_chunk(net::buffer(event));
                const auto last = http::make_chunk_last();
                writeBy = Clock::now() + service.config().server.writeTimeout;
                co_await net::async_write(bodyStream, chunk, asTuple);
                co_await net::async_write(bodyStream, last, asTuple);
                writeBy = Never;
                exchange.record.outcome = "upstream_error";
                exchange.keepAlive = false;
                break;
            }
            if (p.done) {
                const auto last = http::make_chunk_last();
                writeBy = Clock::now() + service.config().server.writeTimeout;
                auto [ec, n] = co_await net::async_write(bodyStream, last, asTuple);
                writeBy = Never;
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
    if (const int64_t tokens = usage.tokens(); tokens > 0)
        co_await service.limited([&](Limiter &l) { return l.addOutputTokens(client, tokens); });
    if (clientGone)
        exchange.keepAlive = false;
}

} // namespace tomely
