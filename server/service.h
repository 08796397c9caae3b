#pragma once

#include "config.h"
#include "metrics.h"
#include "ratelimiter.h"
#include "upstream.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>
#include <memory>
#include <string>

namespace tomely {

struct ClientConnection;

// The HTTP service: accepts connections, one coroutine each, and ends
// gracefully on SIGTERM (no new connections, open streams may finish within
// the grace time, then everything is closed).
class Service
{
public:
    Service(boost::asio::io_context &io, const Config &config);
    ~Service();

    // Reads the TLS certificate when one is configured and binds the listening
    // socket; false (with a logged reason) when either cannot be done.
    bool listen();
    uint16_t port() const;
    void start();
    void shutdown();

    // What the handlers need.
    const Config &config() const { return m_config; }
    Metrics &metrics() { return m_metrics; }
    Limiter &limiter() { return m_limiter; }
    Upstream &upstream() { return m_upstream; }
    bool draining() const { return m_draining; }
    // The server side of TLS; null when the service speaks plain HTTP.
    boost::asio::ssl::context *tlsContext() { return m_tls.get(); }

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> drain();

    friend struct ClientConnection;
    friend boost::asio::awaitable<void> serveConnection(Service &, boost::asio::ip::tcp::socket);

    bool loadCertificate();

    boost::asio::io_context &m_io;
    const Config &m_config;
    Metrics m_metrics;
    Limiter m_limiter;
    Upstream m_upstream;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::signal_set m_signals;
    boost::asio::steady_timer m_drainTimer;
    std::unique_ptr<boost::asio::ssl::context> m_tls;
    std::list<ClientConnection *> m_connections;
    bool m_draining = false;
};

} // namespace tomely
