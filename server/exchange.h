#pragma once

// One request and its answer on a client connection, and what every part of
// answering it shares.

#include "connection.h"
#include "log.h"
#include "policy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>

namespace tomely {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

inline constexpr auto asTuple = net::as_tuple(net::use_awaitable);
inline constexpr std::size_t HeaderLimit = std::size_t{16} * 1024;

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point Never = Clock::time_point::max();

// What the connection loop, the routes, the model request and the relay
// share about one request: where it came from, what it asked, how it ended
// (the access record), and how to answer it.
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
    int version = 11;
    bool keepAlive = true;
    bool headOnly = false; // a HEAD request: the answer's head without its body
    AccessRecord record;
    Clock::time_point started = Clock::now();
    std::string model;

    ClientStream &stream() { return connection.stream; }
    Upstream &upstream() { return connection.worker.upstream; }

    net::awaitable<bool> write(http::response<http::string_body> &response)
    {
        response.version(version);
        response.keep_alive(keepAlive);
        response.set(http::field::server, "tomely-service");
        response.prepare_payload();
        record.status = response.result_int();
        stream().expires_after(service.config().server.writeTimeout);
        if (headOnly) {
            http::response_serializer<http::string_body> serializer{response};
            auto [ec, n] = co_await http::async_write_header(stream(), serializer, asTuple);
            record.bytes += n;
            co_return !ec;
        }
        auto [ec, n] = co_await http::async_write(stream(), response, asTuple);
        record.bytes += n;
        co_return !ec;
    }

    // Prepared outside co_await expressions: temporaries there are not safe
    // with every compiler.
    void json(http::status status, std::string body)
    {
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

    // "Expect: 100-continue": the client waits for this before sending the body.
    net::awaitable<bool> continueIfExpected(const http::request_parser<http::string_body> &parser)
    {
        if (parser.is_done() || !beast::iequals(parser.get()[http::field::expect], "100-continue"))
            co_return true;
        http::response<http::empty_body> go{http::status::continue_, 11};
        stream().expires_after(service.config().server.writeTimeout);
        auto [ec, n] = co_await http::async_write(stream(), go, asTuple);
        co_return !ec;
    }

    http::response<http::string_body> response;
};

} // namespace tomely
