/*
 * Takes a model request from its parsed head to the end of its answer: key and identifier, body,
 * policy, upstream readiness, admission, relay, then settling with the limiter. Each stage that
 * refuses sends its own answer, if one can be sent, and returns, so later stages can rely on the
 * earlier checks. Where the body was left unread or cut short, keepAlive is cleared, because its
 * remaining bytes would be read as the next request. The outcome is left in the exchange's record
 * for the connection loop to log.
 */
#include "modelrequest.h"

#include "relay.h"
#include "serviceprotocol.h"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>

namespace tomely {
namespace {

// The rest of the body within the time limit. Not by the stream's own timer:
// that closes the socket, and a late body is answered (408). A timer cancels
// the read instead.
net::awaitable<boost::system::error_code>
readBody(Exchange &exchange, http::request_parser<http::string_body> &parser, Clock::duration limit)
{
    // Shared with the timer's handler, which may still be queued when this coroutine's frame is
    // gone.
    struct Watch
    {
        bool done = false;
        bool late = false;
    };
    auto watch = std::make_shared<Watch>();
    net::steady_timer timer(exchange.stream().get_executor(), limit);
    // Runs after this coroutine only with operation_aborted, then touching nothing.
    timer.async_wait([watch, socket = &exchange.stream().socket()](boost::system::error_code ec) {
        // cancel() cannot recall a handler already queued with success, so done keeps such a one
        // away from the socket.
        if (ec || watch->done)
            return;
        watch->late = true;
        boost::system::error_code ignored;
        socket->cancel(ignored);
    });
    // Lifts the deadline left by reading the head or by the 100-continue answer, which would
    // otherwise close the socket in the middle of the body.
    exchange.stream().expires_never();
    auto [ec, n] = co_await http::async_read(exchange.stream(), exchange.buffer, parser, asTuple);
    watch->done = true;
    timer.cancel();
    // A read cancelled by the timer reports operation_aborted, as one ended by a closed socket
    // may. The late flag tells them apart, so the caller knows when a 408 can still be sent.
    co_return watch->late ? boost::system::error_code(beast::error::timeout) : ec;
}

} // namespace

// Only prepares the answer: the caller clears keepAlive and sends it. The connection loop uses it
// too, for a declared length over the limit.
void refuseTooLarge(Exchange &exchange, const Config &config)
{
    exchange.error(
        {413, "The request body is larger than " + std::to_string(config.policy.maxBodyBytes) + " bytes.",
         "invalid_request_error", "request_too_large"},
        "rejected");
}

net::awaitable<void> serveModelRequest(Exchange &exchange, Endpoint endpoint,
                                       http::request_parser<http::string_body> &parser)
{
    Service &service = exchange.service;
    const Config &config = service.config();
    const auto &head = parser.get();

    // Checked on the head alone: a stranger's body is never read.
    const std::string_view key = head[ServiceProtocol::PartialKeyHeader];
    const std::string_view id = head[ServiceProtocol::ClientIdentifierHeader];
    const auto refusal = [&]() -> std::optional<std::pair<const char *, const char *>> {
        if (!isAppKey(config.auth.appKeys, key))
            return std::pair{"The app key is missing or not valid for this service.", "invalid_app_key"};
        if (!isClientIdentifier(id))
            return std::pair{"The client identifier is missing or malformed.", "invalid_client_identifier"};
        return std::nullopt;
    }();
    if (refusal) {
        exchange.keepAlive = false;
        exchange.error({401, refusal->first, "invalid_request_error", refusal->second}, "unauthorized");
        co_await exchange.send();
        co_return;
    }
    // Taken while the parser still owns the headers, since id is a view into them.
    const std::string client = hashedClient(id);
    exchange.record.client = client;

    // A request without a body is complete with its head; its empty text is then refused by the
    // policy as no JSON object.
    if (!parser.is_done()) {
        if (!co_await exchange.continueIfExpected(parser)) {
            exchange.keepAlive = false;
            exchange.record.outcome = "aborted";
            co_return;
        }
        const boost::system::error_code ec = co_await readBody(exchange, parser, config.server.bodyTimeout);
        // Reached by chunked bodies, which declare no length and pass the limit only while being
        // read.
        if (ec == http::error::body_limit) {
            exchange.keepAlive = false;
            refuseTooLarge(exchange, config);
            co_await exchange.send();
            co_return;
        }
        if (ec == beast::error::timeout) {
            exchange.keepAlive = false;
            exchange.error(
                {408, "The request body did not arrive in time.", "invalid_request_error", "request_timeout"},
                "aborted");
            co_await exchange.send();
            co_return;
        }
        if (ec) {
            exchange.keepAlive = false;
            exchange.record.outcome = "aborted";
            // After operation_aborted the exchange ends without an answer; other read errors get a
            // 400.
            if (ec != net::error::operation_aborted) {
                exchange.error(
                    {400, "The request could not be read.", "invalid_request_error", "bad_request"},
                    "rejected");
                co_await exchange.send();
            }
            co_return;
        }
    }

    PolicyResult policy = applyPolicy(endpoint, parser.get().body(), config.policy);
    // The record keeps only a view, so it must point at the exchange's string and not at the local
    // policy result.
    exchange.model = policy.model;
    exchange.record.model = exchange.model;
    if (policy.error) {
        exchange.error(*policy.error, "rejected");
        co_await exchange.send();
        co_return;
    }
    // Asked before admission, so a request that cannot be forwarded never reaches the limiter.
    if (!exchange.upstream().problem().empty()) {
        exchange.error({503, "The service is not ready to answer.", "server_error", "service_unavailable"},
                       "unavailable");
        co_await exchange.send();
        co_return;
    }

    const Admission admission = co_await service.limited([&](Limiter &l) { return l.admit(client); });
    if (!admission.admitted) {
        service.metrics().rateLimited(admission.limit);
        const std::string text = admission.limit == "tokens" ? "This app has used its answers for today."
                                 : admission.limit == "streams"
                                     ? "Too many answers are being written at once."
                                     : "Too many requests.";
        // Built here because error() has no place for Retry-After, which is at least 1 second even
        // when the limiter says 0.
        http::response<http::string_body> response{http::status::too_many_requests, exchange.version};
        response.set(http::field::content_type, "application/json");
        response.set(http::field::retry_after, std::to_string(std::max(1, admission.retryAfterSeconds)));
        response.body() = errorBody(
            {429, text + " Please wait and try again.", "rate_limit_error", "rate_limit_" + admission.limit});
        exchange.record.outcome = "rate_limited";
        co_await exchange.write(response);
        co_return;
    }

    // The request as it came is not needed any more: a long stream need not
    // hold it (nor the read-ahead buffer's room) while it runs.
    {
        // The message is moved out and freed at the end of this block, so head, key and id must
        // not be used below. The relay needs only policy.body, a separate text.
        [[maybe_unused]] auto done = parser.release();
    }
    exchange.buffer.shrink_to_fit();
    const int64_t tokens = co_await relay(exchange, client, admission, std::move(policy.body));
    // Must follow every admitted request, with the same client and admission; an early return
    // added before it would leave the admission unsettled.
    co_await service.limited([&](Limiter &l) { return l.finish(client, admission, tokens); });
}

} // namespace tomely
