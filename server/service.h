#pragma once

#include "config.h"
#include "metrics.h"
#include "ratelimiter.h"
#include "redact.h"
#include "upstream.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomely {

struct ClientConnection;

// One thread of the service: its own event loop, the connections handed to
// it and its own pool of upstream connections, so that a stream's bytes
// never cross threads.
struct Worker
{
    Worker(const Config &config);

    boost::asio::io_context io{1};
    Upstream upstream;
    std::list<ClientConnection *> connections; // touched on this worker's thread only
    std::vector<char> relayBuffer;             // shared by this worker's streams, see relay()
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
};

// The HTTP service: accepts connections on the first worker and hands them
// round-robin to all of them, one coroutine each; ends gracefully on SIGTERM
// (no new connections, open streams may finish within the grace time, then
// everything is closed). The limiter lives on the first worker.
class Service
{
public:
    explicit Service(const Config &config);
    ~Service();

    // Reads the TLS certificate when one is configured and binds the listening
    // socket; false (with a logged reason) when either cannot be done.
    bool listen();
    uint16_t port() const;
    // Serves on server.threads threads (this one included) until a shutdown
    // has finished.
    void run();
    // From any thread.
    void shutdown();

    // What the handlers need.
    const Config &config() const { return m_config; }
    Metrics &metrics() { return m_metrics; }
    const Redactor &redactor() const { return m_redactor; }
    bool usingRedis() const { return m_limiter.usingRedis(); }
    bool draining() const { return m_draining.load(std::memory_order_relaxed); }
    std::size_t threads() const { return m_workers.size(); }
    // The server side of TLS; null when the service speaks plain HTTP.
    boost::asio::ssl::context *tlsContext() { return m_tls.get(); }

    // Runs f(limiter) on the limiter's thread and resumes the caller on its
    // own. The caller's cancellation is not passed on: a limit update is
    // short and must not be left half done.
    template <typename F> auto limited(F f) -> decltype(f(std::declval<Limiter &>()))
    {
        return boost::asio::co_spawn(
            m_limiter.executor(), [this, f = std::move(f)]() mutable { return f(m_limiter); },
            boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                boost::asio::use_awaitable));
    }

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> drain();
    void beginShutdown();
    std::size_t connectionCount() const { return m_connectionCount.load(std::memory_order_relaxed); }

    friend struct ClientConnection;

    bool loadCertificate();

    const Config &m_config;
    std::vector<std::unique_ptr<Worker>> m_workers;
    Metrics m_metrics;
    Redactor m_redactor;
    Limiter m_limiter;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::signal_set m_signals;
    boost::asio::steady_timer m_drainTimer;
    std::unique_ptr<boost::asio::ssl::context> m_tls;
    std::atomic<std::size_t> m_connectionCount{0};
    std::atomic<bool> m_draining{false};
    std::size_t m_nextWorker = 0;
    std::promise<void> m_drained;
};

boost::asio::awaitable<void> serveConnection(Service &service, Worker &worker,
                                             boost::asio::ip::tcp::socket socket);

} // namespace tomely
