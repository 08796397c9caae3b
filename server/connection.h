#pragma once

#include "service.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <optional>

namespace tomely {

// The byte stream of one client: plain TCP, or TLS over it when the service
// ends TLS itself. Timeouts (expires_after) always act on the TCP layer, so
// they bound the TLS handshake and records too.
class ClientStream
{
public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    ClientStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context *tls)
        : m_tcp(std::move(socket))
    {
        if (tls)
            m_tls.emplace(m_tcp, *tls);
    }

    executor_type get_executor() { return m_tcp.get_executor(); }
    bool secure() const { return m_tls.has_value(); }
    boost::beast::tcp_stream &tcp() { return m_tcp; }
    boost::asio::ip::tcp::socket &socket() { return m_tcp.socket(); }
    boost::asio::ssl::stream<boost::beast::tcp_stream &> &tls() { return *m_tls; }
    void expires_after(std::chrono::steady_clock::duration d) { m_tcp.expires_after(d); }
    void expires_never() { m_tcp.expires_never(); }
    void close() { m_tcp.close(); }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers &buffers, Token &&token)
    {
        if (m_tls)
            return m_tls->async_read_some(buffers, std::forward<Token>(token));
        return m_tcp.async_read_some(buffers, std::forward<Token>(token));
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers &buffers, Token &&token)
    {
        if (m_tls)
            return m_tls->async_write_some(buffers, std::forward<Token>(token));
        return m_tcp.async_write_some(buffers, std::forward<Token>(token));
    }

    // Writes past the stream's own timer, for an answer's body, whose time
    // limits the relay keeps itself: plain TCP goes to the socket at once,
    // TLS through its stream (whose timer must then be set to never).
    template <typename ConstBuffers, typename Token>
    auto async_write_some_untimed(const ConstBuffers &buffers, Token &&token)
    {
        if (m_tls)
            return m_tls->async_write_some(buffers, std::forward<Token>(token));
        return m_tcp.socket().async_write_some(buffers, std::forward<Token>(token));
    }

    // As much of the bytes as the socket takes now, without waiting (plain
    // TCP only; TLS takes none this way): most writes of a stream end here,
    // with no trip through the event loop.
    std::size_t write_some_now(boost::asio::const_buffer buffer, boost::system::error_code &ec)
    {
        ec = {};
        if (m_tls)
            return 0;
        auto &socket = m_tcp.socket();
        if (!socket.non_blocking())
            socket.non_blocking(true, ec);
        const std::size_t n = ec ? 0 : socket.write_some(buffer, ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again)
            ec = {};
        return n;
    }

    // The same as a stream of its own, for boost::asio::async_write.
    struct Untimed
    {
        using executor_type = ClientStream::executor_type;
        ClientStream &stream;
        executor_type get_executor() { return stream.get_executor(); }
        template <typename ConstBuffers, typename Token>
        auto async_write_some(const ConstBuffers &buffers, Token &&token)
        {
            return stream.async_write_some_untimed(buffers, std::forward<Token>(token));
        }
    };
    Untimed untimed() { return Untimed{*this}; }

private:
    boost::beast::tcp_stream m_tcp;
    std::optional<boost::asio::ssl::stream<boost::beast::tcp_stream &>> m_tls;
};

// One client connection, known to its worker so that a shutdown can close
// the idle ones at once and the busy ones after the grace time. Made and
// ended on the worker's thread; the service counted it before handing it over.
struct ClientConnection
{
    ClientConnection(Service &service, Worker &worker, boost::asio::ip::tcp::socket socket)
        : service(service)
        , worker(worker)
        , stream(std::move(socket), service.tlsContext())
    {
        worker.connections.push_front(this);
        self = worker.connections.begin();
    }
    ~ClientConnection()
    {
        worker.connections.erase(self);
        service.m_connectionCount.fetch_sub(1, std::memory_order_relaxed);
    }
    ClientConnection(const ClientConnection &) = delete;
    ClientConnection &operator=(const ClientConnection &) = delete;

    Service &service;
    Worker &worker;
    ClientStream stream;
    bool busy = false; // between reading a request's head and finishing its answer
    std::list<ClientConnection *>::iterator self;
};

} // namespace tomely
