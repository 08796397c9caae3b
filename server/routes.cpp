/*
 * Routes a request whose head is already parsed to the answer its path and method select. Only a
 * POST to one of the two model paths leaves this code, with the parser passed along because the
 * body may still be unread. For other requests the body is consumed first, so that its bytes are
 * not taken for the next request, and then the answer is chosen. Results travel in the Exchange:
 * its record gets the outcome for the log, and its keepAlive says whether the connection can go
 * on.
 */
#include "routes.h"

#include "modelrequest.h"

#include <nlohmann/json.hpp>

namespace tomely {
namespace {

// The order of the checks decides which reason is shown: stopping hides an upstream problem, and
// that hides a lost Redis.
net::awaitable<void> sendHealth(Exchange &exchange)
{
    Service &service = exchange.service;
    nlohmann::json body;
    bool ok = true;
    if (service.draining()) {
        ok = false;
        body = {{"status", "stopping"}, {"reason", "the service is shutting down"}};
    } else if (!exchange.upstream().problem().empty()) {
        ok = false;
        body = {{"status", "unavailable"}, {"reason", exchange.upstream().problem()}};
    } else if (!service.usingRedis()) {
        ok = false;
        body = {{"status", "degraded"}, {"reason", "Redis is unreachable: local limits in use"}};
    } else {
        body = {{"status", "ok"}};
    }
    body["limits"] = service.usingRedis() ? "redis" : "local";
    exchange.record.outcome = ok ? "ok" : "unavailable";
    // Degraded shares the 503 with the other two failures, so only the body tells them apart.
    exchange.json(ok ? http::status::ok : http::status::service_unavailable, body.dump());
    co_await exchange.send();
}

net::awaitable<void> sendMetrics(Exchange &exchange)
{
    http::response<http::string_body> response{http::status::ok, exchange.version};
    response.set(http::field::content_type, "text/plain; version=0.0.4");
    response.body() = exchange.service.metrics().text();
    exchange.record.outcome = "ok";
    co_await exchange.write(response);
}

} // namespace

net::awaitable<void> route(Exchange &exchange, http::request_parser<http::string_body> &parser)
{
    const auto &head = parser.get();
    const bool responses = exchange.path == "/v1/responses";
    const bool chat = exchange.path == "/v1/chat/completions";
    // Separates 404 from 405: GET /v1/responses is known, so it is refused for its method with
    // Allow: POST.
    const bool known = responses || chat || exchange.path == "/healthz" || exchange.path == "/metrics";

    if ((responses || chat) && head.method() == http::verb::post) {
        co_await serveModelRequest(exchange, responses ? Endpoint::Responses : Endpoint::ChatCompletions,
                                   parser);
    } else {
        // Everything else has no use for a body: read it (within the limit) to
        // keep the connection usable, or close.
        if (!parser.is_done()) {
            co_await exchange.continueIfExpected(parser); // a failed write fails the read too
            exchange.stream().expires_after(exchange.service.config().server.bodyTimeout);
            // A failure here, a body over the limit included, does not stop the answer below; it
            // only keeps the connection from being reused.
            auto [bec, bn] = co_await http::async_read(exchange.stream(), exchange.buffer, parser, asTuple);
            if (bec)
                exchange.keepAlive = false;
        }
        if (!known) {
            exchange.error(
                {404, "There is nothing at " + exchange.path + ".", "invalid_request_error", "not_found"},
                "not_found");
            co_await exchange.send();
        } else if (exchange.path == "/healthz" &&
                   (head.method() == http::verb::get || head.method() == http::verb::head)) {
            exchange.headOnly = head.method() == http::verb::head;
            co_await sendHealth(exchange);
        } else if (exchange.path == "/metrics" && head.method() == http::verb::get) {
            co_await sendMetrics(exchange);
        } else {
            http::response<http::string_body> response{http::status::method_not_allowed, exchange.version};
            // HEAD is offered for /healthz alone, so a HEAD for /metrics ends here and is told
            // GET.
            response.set(http::field::allow, responses || chat             ? "POST"
                                             : exchange.path == "/healthz" ? "GET, HEAD"
                                                                           : "GET");
            response.set(http::field::content_type, "application/json");
            response.body() = errorBody({405, exchange.method + " is not allowed on " + exchange.path + ".",
                                         "invalid_request_error", "method_not_allowed"});
            exchange.record.outcome = "method_not_allowed";
            co_await exchange.write(response);
        }
    }
}

} // namespace tomely
