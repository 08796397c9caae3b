/*
 * Runs the service's threads and its listening socket, and takes both down in order. listen() has
 * to succeed before run(), which starts one thread per worker and then waits. The accept loop, the
 * signals, the limiter and the shutdown steps live on the first worker's loop, and work for
 * another worker is posted to that worker. A shutdown goes from beginShutdown() to drain(), which
 * fulfils m_drained; that wakes run() to join the threads, the first one last.
 */
#include "service.h"

#include "connection.h"
#include "log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <future>
#include <sched.h>
#include <thread>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace tomely {

// The work guard keeps io.run() from returning while the worker has no connections; resetting it
// is what lets the thread end.
Worker::Worker(const Config &config)
    : upstream(io.get_executor(), config)
    , work(io.get_executor())
{
}

namespace {

// The result is at least 1 on each path, which the constructor relies on when it takes
// m_workers.front().
std::size_t threadCount(const Config &config)
{
    if (config.server.threads > 0)
        return std::size_t(config.server.threads);
    // One per core this process may run on (taskset, a container's cpuset),
    // not per core of the machine: more threads than cores only add wake-ups.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::size_t(std::max(1, CPU_COUNT(&allowed)));
    // hardware_concurrency() may return 0 when the number is not known.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

// The member order in the class matters: the limiter, acceptor, signals and timer use the first
// worker's loop, so they are built after the workers and destroyed before them.
Service::Service(const Config &config)
    : m_config(config)
    , m_workers([&] {
        std::vector<std::unique_ptr<Worker>> workers;
        for (std::size_t i = 0, n = threadCount(config); i < n; ++i)
            workers.push_back(std::make_unique<Worker>(config));
        return workers;
    }())
    , m_redactor(config.apiKey)
    , m_limiter(m_workers.front()->io.get_executor(), config, m_metrics)
    , m_acceptor(m_workers.front()->io)
    , m_signals(m_workers.front()->io, SIGTERM, SIGINT)
    , m_drainTimer(m_workers.front()->io)
{
}

Service::~Service() = default;

// Without a configured certificate m_tls stays null, and the service speaks plain HTTP.
bool Service::loadCertificate()
{
    if (m_config.server.tlsCertFile.empty())
        return true;
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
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
    // Stored only once certificate and key have both loaded, so a failure leaves m_tls null.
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
    // Each step runs only if the one before it succeeded, so ec still holds the first failure when
    // it is logged. The address reuse option has to come before bind to have an effect on it.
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

// Asks the socket, not the configuration: with port 0 configured, this is the port the system
// picked. It returns 0 when there is no bound socket.
uint16_t Service::port() const
{
    boost::system::error_code ec;
    return m_acceptor.local_endpoint(ec).port();
}

void Service::run()
{
    Worker &first = *m_workers.front();
    // Only a warning: the service starts anyway, and /healthz reports the problem.
    if (!first.upstream.problem().empty())
        logEvent("warning", "not ready: " + first.upstream.problem());
    m_limiter.start();
    // beginShutdown() cancels this wait, which calls the handler with an error; that call must do
    // nothing.
    m_signals.async_wait([this](boost::system::error_code ec, int) {
        if (!ec)
            beginShutdown();
    });
    net::co_spawn(first.io, acceptLoop(), net::detached);
    std::vector<std::thread> threads;
    // Each worker gets a thread of its own, the first one too; the calling thread only waits and
    // joins.
    for (auto &w : m_workers)
        threads.emplace_back([w = w.get()] { w->io.run(); });
    m_drained.get_future().wait();
    // The limiter's thread ends last: the others may still release leases
    // and count tokens through it while their last streams end.
    for (std::size_t i = 1; i < threads.size(); ++i)
        threads[i].join();
    // Posted so that the limiter is stopped on its own thread. Without the guard, that loop
    // returns once its remaining work is done.
    net::post(first.io, [this] {
        m_limiter.stop();
        m_workers.front()->work.reset();
    });
    threads.front().join();
}

net::awaitable<void> Service::acceptLoop()
{
    net::steady_timer backOff(m_workers.front()->io);
    bool outOfDescriptors = false;
    for (;;) {
        // The worker is picked before the accept because the new socket is created on its loop.
        // With three workers the turns go 0, 1, 2, 0; a failed accept uses up its turn too.
        Worker &worker = *m_workers[m_nextWorker];
        m_nextWorker = (m_nextWorker + 1) % m_workers.size();
        auto [ec, socket] = co_await m_acceptor.async_accept(worker.io, net::as_tuple(net::use_awaitable));
        // beginShutdown() sets m_draining and closes the acceptor, so the accept pending at that
        // moment comes back here and ends the loop.
        if (m_draining || !m_acceptor.is_open())
            co_return;
        if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
            ec == net::error::no_buffer_space || ec == net::error::no_memory) {
            // The connection waits in the queue; trying again at once would
            // only spin. Said once until an accept succeeds again.
            if (!outOfDescriptors)
                logEvent("warning", "out of file descriptors (" + ec.message() +
                                        "): new connections wait until open ones end");
            outOfDescriptors = true;
            backOff.expires_after(std::chrono::milliseconds(100));
            co_await backOff.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        if (ec)
            continue; // the client gave up before it was taken: nothing to do
        if (outOfDescriptors) {
            outOfDescriptors = false;
            logEvent("info", "file descriptors available again");
        }
        // Over the limit the client gets no answer, just a closed connection.
        if (connectionCount() >= std::size_t(m_config.server.maxConnections)) {
            socket.close(ec);
            continue;
        }
        // Small pieces of a streamed answer should leave at once instead of waiting to be merged
        // with later ones.
        socket.set_option(tcp::no_delay(true), ec);
        // Counted here, before the hand-over, so that a burst of accepts
        // cannot overshoot the limit.
        m_connectionCount.fetch_add(1, std::memory_order_relaxed);
        auto serve = [this, &worker, s = std::move(socket)]() mutable {
            return serveConnection(*this, worker, std::move(s));
        };
        // An exception that leaves the connection's coroutine is logged here and ends that
        // connection only.
        net::co_spawn(worker.io, std::move(serve), [](std::exception_ptr e) {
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

// Posted because beginShutdown() touches the acceptor and the signals, which belong to the first
// worker's thread.
void Service::shutdown()
{
    net::post(m_workers.front()->io, [this] { beginShutdown(); });
}

void Service::beginShutdown()
{
    // A second signal or shutdown() call stops here. Otherwise drain() would run twice and fulfil
    // m_drained twice, which throws.
    if (m_draining)
        return;
    m_draining = true;
    logEvent("info", "stopping: " + std::to_string(m_metrics.openStreams()) +
                         " open streams may finish within " +
                         std::to_string(m_config.server.shutdownGrace.count()) + " ms");
    boost::system::error_code ec;
    m_acceptor.close(ec);
    m_signals.cancel(ec);
    // Each list is read on its own worker's thread, so it needs no lock. Idle connections close
    // now; busy ones finish their request and then see draining() in serveConnection().
    for (auto &w : m_workers)
        net::post(w->io, [w = w.get()] {
            for (ClientConnection *c : w->connections)
                if (!c->busy)
                    c->stream.close();
        });
    net::co_spawn(m_workers.front()->io, drain(), net::detached);
}

net::awaitable<void> Service::drain()
{
    const auto deadline = std::chrono::steady_clock::now() + m_config.server.shutdownGrace;
    // Checked every 20 ms, so the wait ends soon after the last connection does and does not use
    // up the whole grace time.
    while (connectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        m_drainTimer.expires_after(std::chrono::milliseconds(20));
        co_await m_drainTimer.async_wait(net::as_tuple(net::use_awaitable));
    }
    if (connectionCount() > 0)
        logEvent("warning", "grace time over: closing " + std::to_string(connectionCount()) + " connections");
    for (auto &w : m_workers)
        net::post(w->io, [w = w.get(), first = w.get() == m_workers.front().get()] {
            for (ClientConnection *c : w->connections)
                c->stream.close();
            // Nothing new comes to this worker: its loop ends with its last
            // connection (the limiter's with run()).
            if (!first)
                w->work.reset();
        });
    // The cut streams still release their leases and count their tokens
    // (each within a Redis time limit): given that long before the limiter
    // stops, then it is over whatever is left.
    const auto settled =
        std::chrono::steady_clock::now() + 2 * m_config.redis.timeout + std::chrono::milliseconds(200);
    // With a Redis timeout of 500 ms this waits at most about 2 * 500 + 200 = 1200 ms.
    while (connectionCount() > 0 && std::chrono::steady_clock::now() < settled) {
        m_drainTimer.expires_after(std::chrono::milliseconds(10));
        co_await m_drainTimer.async_wait(net::as_tuple(net::use_awaitable));
    }
    // Lets run() go on to join the threads, even if some connections are still counted.
    m_drained.set_value();
}

} // namespace tomely
