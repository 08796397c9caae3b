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
inline constexpr std::size_t HeaderLimit = 16 * 1024;

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point Never = Clock::time_point::max();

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

    http::response<http::string_body> response;
};

} // namespace tomely
