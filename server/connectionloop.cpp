// GCC 12 takes the sized delete of a coroutine frame for a mismatch with its
// allocation (a false warning, seen only where serveConnection is compiled).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "connection.h"
#include "exchange.h"
#include "modelrequest.h"
#include "routes.h"

#include <array>
#include <memory>

namespace tomely {

using tcp = net::ip::tcp;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

net::awaitable<void> serveConnection(Service &service, Worker &worker, tcp::socket socket)
{
    ClientConnection connection(service, worker, std::move(socket));
    const Config &config = service.config();
    beast::flat_buffer buffer;
    if (connection.stream.secure()) {
        connection.stream.expires_after(config.server.headerTimeout);
        auto [ec] = co_await connection.stream.tls().async_handshake(net::ssl::stream_base::server, asTuple);
        if (ec)
            co_return; // not TLS, or given up: nothing to answer in
    }

    for (;;) {
        connection.busy = false;
        if (service.draining())
            break;
        http::request_parser<http::string_body> parser;
        parser.header_limit(HeaderLimit);
        parser.body_limit(config.policy.maxBodyBytes);
        connection.stream.expires_after(config.server.headerTimeout);
        auto [ec, n] = co_await http::async_read_header(connection.stream, buffer, parser, asTuple);
        connection.busy = true;

        Exchange exchange{service, connection, buffer};
        if (ec == http::error::body_limit) {
            // The declared length alone is over the limit.
            exchange.keepAlive = false;
            exchange.record.method = "-";
            exchange.record.path = "-";
            refuseTooLarge(exchange, config);
            co_await exchange.send();
            logAccess(exchange.record);
            break;
        }
        if (ec) {
            // A closed, timed-out or closed-by-us connection just ends; a
            // request that is not HTTP gets one answer first.
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message) {
                exchange.keepAlive = false;
                exchange.version = 11;
                exchange.record.method = "-";
                exchange.record.path = "-";
                exchange.error(
                    {400, "The request is not valid HTTP.", "invalid_request_error", "bad_request"},
                    "malformed");
                co_await exchange.send();
                logAccess(exchange.record);
            }
            break;
        }

        const auto &head = parser.get();
        exchange.version = head.version();
        exchange.keepAlive = head.keep_alive();
        exchange.method = std::string(head.method_string());
        const std::string_view target = head.target();
        exchange.path = std::string(target.substr(0, target.find('?')));
        exchange.record.method = exchange.method;
        exchange.record.path = exchange.path;

        const bool known = exchange.path == "/v1/responses" || exchange.path == "/v1/chat/completions" ||
                           exchange.path == "/healthz" || exchange.path == "/metrics";
        const std::string endpointName = known ? exchange.path : "other";
        co_await route(exchange, parser);

        exchange.record.durationMs = msSince(exchange.started);
        service.metrics().request(
            endpointName, std::string(exchange.record.outcome.empty() ? "closed" : exchange.record.outcome));
        logAccess(exchange.record);
        if (!exchange.keepAlive || !connection.stream.socket().is_open())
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
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (connection.stream.socket().is_open() && !service.draining()) {
        // On the heap: a frame's locals live as long as the connection.
        const auto scratch = std::make_unique<std::array<char, 4096>>();
        std::size_t drained = 0;
        connection.stream.expires_after(std::chrono::seconds(1));
        while (drained < std::size_t{1024} * 1024) {
            auto [rec, n] = co_await connection.stream.tcp().async_read_some(net::buffer(*scratch), asTuple);
            if (rec)
                break;
            drained += n;
        }
    }
}

} // namespace tomely
