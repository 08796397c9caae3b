#pragma once

#include "service.h"

#include <boost/beast/core/tcp_stream.hpp>

namespace tomely {

// One client connection, known to the service so that a shutdown can close
// the idle ones at once and the busy ones after the grace time.
struct ClientConnection
{
    ClientConnection(Service &service, boost::asio::ip::tcp::socket socket)
        : service(service)
        , stream(std::move(socket))
    {
        service.m_connections.push_front(this);
        self = service.m_connections.begin();
    }
    ~ClientConnection() { service.m_connections.erase(self); }
    ClientConnection(const ClientConnection &) = delete;
    ClientConnection &operator=(const ClientConnection &) = delete;

    Service &service;
    boost::beast::tcp_stream stream;
    bool busy = false; // between reading a request's head and finishing its answer
    std::list<ClientConnection *>::iterator self;
};

boost::asio::awaitable<void> serveConnection(Service &service, boost::asio::ip::tcp::socket socket);

} // namespace tomely
