/*
 * Takes the service from bound socket to orderly end. listen has to succeed before start, which
 * launches the limiter, the signal wait and the accept loop; that loop gives every admitted socket
 * its own serveConnection coroutine. shutdown flips m_draining, which the accept loop and the
 * connections check, and hands over to drain for the grace time. m_connections links the two
 * halves: its size caps new connections and tells drain when it may finish. It holds raw pointers,
 * so an entry has to leave before its connection is destroyed.
 */
#include "service.h"

#include "connection.h"
#include "log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace tomely {

// The signal set catches SIGTERM and SIGINT from here on; one that arrives before start() is
// queued until the wait there begins.
Service::Service(net::io_context &io, const Config &config)
    : m_io(io)
    , m_config(config)
    , m_limiter(io.get_executor(), config, m_metrics)
    , m_upstream(io.get_executor(), config)
    , m_acceptor(io)
    , m_signals(io, SIGTERM, SIGINT)
    , m_drainTimer(io)
{
}

Service::~Service() = default;

bool Service::loadCertificate()
{
    // No certificate configured means plain HTTP: m_tls stays null and this counts as success.
    if (m_config.server.tlsCertFile.empty())
        return true;
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    // The generic method with these versions excluded leaves TLS 1.2 and later.
    context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    boost::system::error_code ec;
    context->use_certificate_chain_file(m_config.server.tlsCertFile, ec);
    if (ec) {
        logEvent("error",
                 "cannot use the TLS certificate " + m_config.server.tlsCertFile + ": " + ec.message());
        return false;
    }
    // Also refuses a key that does not belong to the certificate.
    context->use_private_key_file(m_config.server.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) {
        logEvent("error", "cannot use the TLS key " + m_config.server.tlsKeyFile + ": " + ec.message());
        return false;
    }
    // Stored only after both files were accepted, so a non-null m_tls is always complete.
    m_tls = std::move(context);
    return true;
}

bool Service::listen()
{
    if (!loadCertificate())
        return false;
    boost::system::error_code ec;
    const net::ip::address address = net::ip::make_address(m_config.server.address, ec);
    if (ec) {
        logEvent("error", "server.address is not an IP address: " + m_config.server.address);
        return false;
    }
    const tcp::endpoint endpoint(address, m_config.server.port);
    // Each step runs only if the one before succeeded, so ec holds the first failure when it is
    // reported.
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        logEvent("error", "cannot listen on " + m_config.server.address + ":" +
                              std::to_string(m_config.server.port) + ": " + ec.message());
        return false;
    }
    return true;
}

uint16_t Service::port() const
{
    boost::system::error_code ec;
    // Asks the socket, not the configuration, so a port chosen by the system (configured as 0) is
    // reported. On failure the empty endpoint gives 0.
    return m_acceptor.local_endpoint(ec).port();
}

void Service::start()
{
    // Only a warning: the service still runs, and model requests get a 503 while the problem
    // lasts.
    if (!m_upstream.problem().empty())
        logEvent("warning", "not ready: " + m_upstream.problem());
    m_limiter.start();
    m_signals.async_wait([this](boost::system::error_code ec, int) {
        if (!ec)
            shutdown();
    });
    net::co_spawn(m_io, acceptLoop(), net::detached);
}

net::awaitable<void> Service::acceptLoop()
{
    for (;;) {
        auto [ec, socket] = co_await m_acceptor.async_accept(net::as_tuple(net::use_awaitable));
        // Closing the acceptor completes the pending accept with an error, so this test must come
        // before the one that retries.
        if (m_draining || !m_acceptor.is_open())
            co_return;
        if (ec)
            continue; // out of descriptors and the like: keep serving the open ones
        // With a maximum of 2 and two connections open, a third is closed without an answer.
        if (static_cast<int>(m_connections.size()) >= m_config.server.maxConnections) {
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        // A handler of its own, because net::detached would discard the exception unseen.
        net::co_spawn(m_io, serveConnection(*this, std::move(socket)), [](std::exception_ptr e) {
            if (!e)
                return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &ex) {
                logEvent("error", std::string("a connection ended with an exception: ") + ex.what());
            }
        });
    }
}

void Service::shutdown()
{
    if (m_draining)
        return;
    // Set before anything is closed, since the coroutines woken by the closing look at it.
    m_draining = true;
    logEvent("info", "stopping: " + std::to_string(m_metrics.openStreams()) +
                         " open streams may finish within " +
                         std::to_string(m_config.server.shutdownGrace.count()) + " ms");
    boost::system::error_code ec;
    m_acceptor.close(ec);
    m_signals.cancel(ec);
    // An idle connection is only waiting for its next request head; busy ones finish their answer
    // under drain.
    for (ClientConnection *c : m_connections)
        if (!c->busy)
            c->stream.close();
    net::co_spawn(m_io, drain(), net::detached);
}

net::awaitable<void> Service::drain()
{
    const auto deadline = std::chrono::steady_clock::now() + m_config.server.shutdownGrace;
    // Looks every 20 ms, so the end is noticed soon after the last connection goes; with none open
    // the loop is skipped.
    while (!m_connections.empty() && std::chrono::steady_clock::now() < deadline) {
        m_drainTimer.expires_after(std::chrono::milliseconds(20));
        co_await m_drainTimer.async_wait(net::as_tuple(net::use_awaitable));
    }
    if (!m_connections.empty())
        logEvent("warning",
                 "grace time over: closing " + std::to_string(m_connections.size()) + " connections");
    for (ClientConnection *c : m_connections)
        c->stream.close();
    // Stopped last, so that requests ending within the grace time still find the limiter running
    // for their release.
    m_limiter.stop();
}

} // namespace tomely
