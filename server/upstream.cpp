/*
 * Sends a JSON POST to the configured HTTP API and hands the answer's body back piece by piece. An
 * Upstream parses the address once and gives its calls one shared pool of idle connections. For
 * each call, begin must succeed before read: it takes or opens a connection, sends the request and
 * reads the head, and read then fills the caller's buffer until the body ends. Cancel and expire
 * close the socket, which makes the waiting coroutine resume with an error that the flags in State
 * then explain. A cleanly finished call gives its connection back when destroyed.
 */
#include "upstream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace tomely {
namespace {

// Makes awaited operations return their error code in a tuple instead of throwing, so each failure
// can be turned into an UpstreamFailure where it happens.
constexpr auto asTuple = net::as_tuple(net::use_awaitable);
// Caps the receive buffer and so also the longest piece of HTTP framing that can wait in it; the
// head may use half, 8192 bytes.
constexpr std::size_t HeadBufferBytes = std::size_t{16} * 1024;
constexpr auto PooledLifetime = std::chrono::seconds(30);

struct Address
{
    bool tls = false;
    std::string host;
    std::string port;
    std::string basePath; // without a trailing slash
};

// Splits the URL by hand and fills problem only when it returns nullopt. After the scheme,
// "host:8080/v1/" is cut at the first slash, giving host "host", port "8080" and basePath "/v1".
// Without a port, the scheme's default of 443 or 80 stays.
std::optional<Address> parseAddress(const std::string &url, std::string &problem)
{
    Address a;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        a.tls = true;
        rest = url.substr(8);
        a.port = "443";
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
        a.port = "80";
    } else {
        problem = "the upstream address must start with http:// or https://";
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    a.basePath = slash == std::string::npos ? "" : rest.substr(slash);
    // The request path is appended directly to basePath, so a slash left here would be doubled. A
    // lone "/" becomes empty.
    while (!a.basePath.empty() && a.basePath.back() == '/')
        a.basePath.pop_back();
    const std::size_t colon = hostPort.rfind(':');
    if (colon != std::string::npos && hostPort.find(']') == std::string::npos) {
        a.port = hostPort.substr(colon + 1);
        hostPort.resize(colon);
    }
    a.host = hostPort;
    if (a.host.empty() || a.port.empty()) {
        problem = "the upstream address has no host";
        return std::nullopt;
    }
    return a;
}

} // namespace

// A connection to the API, plain or TLS.
struct Connection
{
    std::unique_ptr<beast::tcp_stream> plain;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    std::chrono::steady_clock::time_point idleSince;

    // Exactly one of the two streams must be set before this is called. For TLS it returns the TCP
    // layer underneath, where timers, connecting and closing belong.
    beast::tcp_stream &tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
};

// Keeps finished connections for reuse, with copies of the settings that calls need. The idle list
// has no lock, so take and give must not run at the same time on different threads.
class UpstreamPool
{
public:
    UpstreamPool(net::any_io_executor ex, const Config &config, Address address)
        : executor(std::move(ex))
        , address(std::move(address))
        , timeouts(config.upstream)
        , apiKey(config.apiKey)
        , tlsContext(ssl::context::tls_client)
    {
        tlsContext.set_default_verify_paths();
        // Adds to the system's certificate authorities rather than replacing them.
        if (!config.upstream.caFile.empty())
            tlsContext.load_verify_file(config.upstream.caFile);
        tlsContext.set_verify_mode(ssl::verify_peer);
        tlsContext.set_options(ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    }

    // Takes the most recently returned connection, since give appends and the back is the
    // freshest. Ones idle for 30 seconds or more are closed by being dropped here; one idle for 29
    // is returned. Null means the caller must connect.
    std::unique_ptr<Connection> take()
    {
        const auto now = std::chrono::steady_clock::now();
        while (!idle.empty()) {
            std::unique_ptr<Connection> c = std::move(idle.back());
            idle.pop_back();
            if (now - c->idleSince < PooledLifetime)
                return c;
        }
        return nullptr;
    }

    void give(std::unique_ptr<Connection> c)
    {
        // With the pool full, returning destroys c and so closes the connection. A poolSize of 0
        // turns reuse off.
        if (static_cast<int>(idle.size()) >= timeouts.poolSize)
            return;
        c->idleSince = std::chrono::steady_clock::now();
        idle.push_back(std::move(c));
    }

    net::any_io_executor executor;
    Address address;
    Config::Upstream timeouts;
    std::string apiKey;
    ssl::context tlsContext;
    std::vector<std::unique_ptr<Connection>> idle;
};

struct UpstreamCall::State
{
    std::unique_ptr<Connection> connection;
    // Set only while a name lookup runs, so that cancel can reach it.
    std::optional<tcp::resolver> resolver;
    beast::flat_buffer buffer{HeadBufferBytes};
    // Made anew for each exchange, because a parser handles one message. Empty means that no
    // request has been fully written yet in this call, which begin uses when deciding on a retry.
    std::optional<http::response_parser<http::buffer_body>> parser;
    bool cancelled = false;
    bool timedOut = false;
    bool done = false;
    // While a body read waits for the API: when it has waited too long.
    std::chrono::steady_clock::time_point readBy = std::chrono::steady_clock::time_point::max();
    // A limit for the whole body, on top of the idle limit for each wait; the maximum means no
    // limit.
    std::chrono::steady_clock::time_point bodyBy = std::chrono::steady_clock::time_point::max();
};

namespace {

// Turns an error code into what the caller reports. The order matters: cancelling closes the
// socket and shows up as an ordinary I/O error, so the flag has to be looked at first.
UpstreamFailure failureOf(const boost::system::error_code &ec, bool cancelled,
                          UpstreamFailure::Kind timeoutKind)
{
    if (cancelled)
        return {UpstreamFailure::Kind::Cancelled, "cancelled"};
    if (ec == beast::error::timeout)
        return {timeoutKind, timeoutKind == UpstreamFailure::Kind::FirstByteTimeout
                                 ? "The AI service did not answer in time."
                                 : "The AI service stopped sending in the middle of the answer."};
    // Errors from the HTTP parser mean a malformed answer, except the two that say the connection
    // ended early. A bad version gives Garbage, while partial_message falls through to Broken.
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
        return {UpstreamFailure::Kind::Garbage, "The AI service sent an answer that could not be read."};
    return {UpstreamFailure::Kind::Broken, "The connection to the AI service broke off."};
}

// Writes the request and reads the answer's head over stream, which is the TLS layer or the TCP
// stream itself. The timers are set on tcp in both cases, because that layer carries them.
template <class Stream>
net::awaitable<boost::system::error_code> exchangeHead(Stream &stream, beast::tcp_stream &tcp,
                                                       UpstreamCall::State &state, UpstreamPool &pool,
                                                       const http::request<http::string_body> &request)
{
    tcp.expires_after(pool.timeouts.connectTimeout);
    auto [wec, written] = co_await http::async_write(stream, request, asTuple);
    if (wec)
        co_return wec;
    state.parser.emplace();
    state.parser->body_limit(boost::none); // streamed through, never held
    state.parser->header_limit(HeadBufferBytes / 2);
    // Restarts the timer once the request is out. It covers the wait for the complete head, not
    // just its first byte.
    tcp.expires_after(pool.timeouts.firstByteTimeout);
    auto [rec, read] = co_await http::async_read_header(stream, state.buffer, *state.parser, asTuple);
    co_return rec;
}

} // namespace

UpstreamCall::UpstreamCall() = default;

// Only a connection at a clean message boundary may serve another call: the body was read to its
// end, the API agreed to keep the connection open, and no unread bytes remain that the next call
// would take for its own answer. Otherwise it closes with the state.
UpstreamCall::~UpstreamCall()
{
    if (m_state && m_state->connection && m_state->done && !m_state->cancelled && m_state->parser &&
        m_state->parser->keep_alive() && m_state->buffer.size() == 0)
        m_pool->give(std::move(m_state->connection));
}

// Meant to be checked repeatedly by the caller's watchdog, which calls expire once the time has
// passed. It is the maximum whenever no body read is waiting.
std::chrono::steady_clock::time_point UpstreamCall::readDeadline() const
{
    return m_state->readBy;
}

// Takes effect from the next wait in read; a wait already under way keeps its deadline.
void UpstreamCall::limitBodyUntil(std::chrono::steady_clock::time_point deadline)
{
    m_state->bodyBy = deadline;
}

std::chrono::steady_clock::duration UpstreamCall::idleTimeout() const
{
    return m_pool->timeouts.idleTimeout;
}

// Closing the socket wakes the pending read with a general error; timedOut, set first, lets read
// report that as a timeout. Resetting readBy keeps the deadline from appearing overdue again.
void UpstreamCall::expire()
{
    m_state->readBy = std::chrono::steady_clock::time_point::max();
    m_state->timedOut = true;
    if (m_state->connection)
        m_state->connection->tcp().close();
}

// Stops whichever step is pending, lookup or socket work. The coroutine still has to resume and
// notice the flag, so the call must stay alive until then.
void UpstreamCall::cancel()
{
    m_state->cancelled = true;
    if (m_state->resolver)
        m_state->resolver->cancel();
    if (m_state->connection)
        m_state->connection->tcp().close();
}

// Returns nullopt once the head is in and the status and header fields are stored, whatever the
// status is. The path must begin with a slash: basePath "/v1" and "/x" give "/v1/x".
net::awaitable<std::optional<UpstreamFailure>> UpstreamCall::begin(const std::string &path, std::string body)
{
    UpstreamPool &pool = *m_pool;
    State &state = *m_state;
    const Address &address = pool.address;

    http::request<http::string_body> request{http::verb::post, address.basePath + path, 11};
    const bool defaultPort = address.port == (address.tls ? "443" : "80");
    request.set(http::field::host, defaultPort ? address.host : address.host + ":" + address.port);
    request.set(http::field::authorization, "Bearer " + pool.apiKey);
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "text/event-stream");
    request.set(http::field::user_agent, "tomely-service");
    request.keep_alive(true);
    request.body() = std::move(body);
    // Derives Content-Length from the body, so it has to come after the body is set.
    request.prepare_payload();

    // The first pass may use a pooled connection; the second always opens a new one. The request
    // is built outside the loop so that both send the same bytes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (state.cancelled)
            co_return UpstreamFailure{UpstreamFailure::Kind::Cancelled, "cancelled"};
        state.connection = attempt == 0 ? pool.take() : nullptr;
        const bool reused = state.connection != nullptr;
        if (!state.connection) {
            auto c = std::make_unique<Connection>();
            if (address.tls)
                c->tls =
                    std::make_unique<beast::ssl_stream<beast::tcp_stream>>(pool.executor, pool.tlsContext);
            else
                c->plain = std::make_unique<beast::tcp_stream>(pool.executor);
            state.connection = std::move(c);

            state.resolver.emplace(pool.executor);
            auto [rec, endpoints] =
                co_await state.resolver->async_resolve(address.host, address.port, asTuple);
            state.resolver.reset();
            // Checked after each wait and before its error, so that a cancelled step is not
            // reported as a connection failure, nor a step that had just succeeded carried
            // further.
            if (state.cancelled)
                co_return UpstreamFailure{UpstreamFailure::Kind::Cancelled, "cancelled"};
            if (rec)
                co_return UpstreamFailure{UpstreamFailure::Kind::Connect,
                                          "The AI service could not be found."};
            beast::tcp_stream &tcp = state.connection->tcp();
            // Connecting, the TLS handshake and writing the request each get the full
            // connectTimeout. At 5 seconds, they may take up to 15 together.
            tcp.expires_after(pool.timeouts.connectTimeout);
            auto [cec, ep] = co_await tcp.async_connect(endpoints, asTuple);
            if (state.cancelled)
                co_return UpstreamFailure{UpstreamFailure::Kind::Cancelled, "cancelled"};
            if (cec)
                co_return UpstreamFailure{UpstreamFailure::Kind::Connect,
                                          "The AI service could not be reached."};
            tcp.socket().set_option(tcp::no_delay(true));
            if (address.tls) {
                auto &tls = *state.connection->tls;
                // Names the host in the TLS greeting, so that a server with several names can
                // choose the matching certificate. It must be set before the handshake.
                if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
                    co_return UpstreamFailure{UpstreamFailure::Kind::Connect, "TLS set-up failed."};
                // Checking the chain alone would accept a valid certificate issued for another
                // host; this ties it to the configured name.
                tls.set_verify_callback(ssl::host_name_verification(address.host));
                tcp.expires_after(pool.timeouts.connectTimeout);
                auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, asTuple);
                if (hec)
                    co_return UpstreamFailure{state.cancelled ? UpstreamFailure::Kind::Cancelled
                                                              : UpstreamFailure::Kind::Connect,
                                              "The AI service's certificate or TLS set-up was refused."};
            }
        }

        // Taken after connecting, so the measured time leaves out lookup and handshake but
        // includes writing the request. A retry starts it again.
        const auto sent = std::chrono::steady_clock::now();
        state.buffer.clear();
        boost::system::error_code ec;
        if (state.connection->tls)
            ec = co_await exchangeHead(*state.connection->tls, state.connection->tcp(), state, pool, request);
        else
            ec = co_await exchangeHead(*state.connection->plain, state.connection->tcp(), state, pool,
                                       request);
        if (!ec) {
            // The body's reads are timed by the caller's watchdog.
            state.connection->tcp().expires_never();
            m_firstByte = std::chrono::steady_clock::now() - sent;
            const auto &head = state.parser->get();
            m_status = head.result_int();
            m_contentType = std::string(head[http::field::content_type]);
            m_requestId = std::string(head["x-request-id"]);
            m_retryAfter = std::string(head[http::field::retry_after]);
            co_return std::nullopt;
        }
        // A pooled connection the API had closed meanwhile: one more try on a new one.
        if (reused && !state.cancelled && ec != beast::error::timeout &&
            (state.parser == std::nullopt || !state.parser->got_some())) {
            state.connection.reset();
            continue;
        }
        co_return failureOf(ec, state.cancelled, UpstreamFailure::Kind::FirstByteTimeout);
    }
    co_return UpstreamFailure{UpstreamFailure::Kind::Broken, "The connection to the AI service broke off."};
}

// Waits until it has some bytes, the end or a failure; a failure can come with bytes that arrived
// before it. The data must stay valid until the coroutine finishes, and size must be above zero,
// since the parser is not run without room to write.
net::awaitable<UpstreamPiece> UpstreamCall::read(char *data, std::size_t size)
{
    State &state = *m_state;
    if (state.done)
        co_return UpstreamPiece{0, true, std::nullopt};
    if (state.cancelled || state.timedOut || !state.connection)
        co_return UpstreamPiece{0, false, UpstreamFailure{UpstreamFailure::Kind::Cancelled, "cancelled"}};
    auto &parser = *state.parser;
    auto &body = parser.get().body();
    // The parser writes straight into the caller's memory and lowers body.size as it goes. With
    // size 4096, chunks of 100 and 60 bytes leave 3936, so got is 160.
    body.data = data;
    body.size = size;
    boost::system::error_code ec;
    for (;;) {
        // The parser stops after each chunk of the answer: take the chunks
        // that have already arrived too, so that a relay that fell behind
        // catches up with one write per read, not one per chunk.
        while (body.size > 0 && state.buffer.size() > 0 && !parser.is_done()) {
            const std::size_t used = parser.put(state.buffer.data(), ec);
            state.buffer.consume(used);
            // Neither is a failure: the parser has used up what arrived, or the caller's memory is
            // full. Unparsed bytes stay in the buffer for the next round or the next read.
            if (ec == http::error::need_more || ec == http::error::need_buffer) {
                ec = {};
                break;
            }
            if (ec || used == 0)
                break;
        }
        const std::size_t got = size - body.size;
        if (ec || parser.is_done() || got > 0)
            break;
        if (state.buffer.size() >= state.buffer.max_size()) {
            ec = http::error::buffer_overflow; // a chunk's size line longer than the buffer
            break;
        }
        // Straight on the socket (or the TLS stream over it): one coroutine
        // layer and no timer per read. Room for what the buffer holds already
        // (at least 512 bytes), so that an idle stream does not grow it.
        const auto space = state.buffer.prepare(beast::read_size(state.buffer, HeadBufferBytes));
        std::size_t n = 0;
        // The earlier limit wins: with an idle timeout of 30 seconds and the body's deadline 10
        // seconds away, this wait ends after 10.
        state.readBy =
            std::min(std::chrono::steady_clock::now() + m_pool->timeouts.idleTimeout, state.bodyBy);
        if (state.connection->tls)
            std::tie(ec, n) = co_await state.connection->tls->async_read_some(space, asTuple);
        else
            std::tie(ec, n) = co_await state.connection->plain->socket().async_read_some(space, asTuple);
        state.readBy = std::chrono::steady_clock::time_point::max();
        state.buffer.commit(n);
        if (ec == net::error::eof) {
            // The end of a body that runs to the close, or a cut one.
            ec = {};
            // The parser decides which it was: a body without a stated length is now complete,
            // while one cut short of its length or last chunk sets partial_message and ends as
            // Broken.
            parser.put_eof(ec);
        }
        if (ec)
            break;
    }
    const std::size_t got = size - body.size;
    if (ec) {
        // The closed socket reports some other error, so the real cause is put in its place. A
        // cancelled call still counts as cancelled, because failureOf checks that first.
        if (state.timedOut)
            ec = beast::error::timeout;
        co_return UpstreamPiece{got, false,
                                failureOf(ec, state.cancelled, UpstreamFailure::Kind::IdleTimeout)};
    }
    state.done = parser.is_done();
    co_return UpstreamPiece{got, state.done, std::nullopt};
}

// ---------------------------------------------------------------------------

Upstream::Upstream(net::any_io_executor executor, const Config &config)
    : m_executor(executor)
{
    // A bad address leaves m_pool null with the reason in m_problem. Calls use the pool without
    // checking it, so the problem has to be looked at before a call is begun.
    if (std::optional<Address> address = parseAddress(config.upstream.url, m_problem))
        m_pool = std::make_shared<UpstreamPool>(executor, config, *address);
    if (m_problem.empty() && config.apiKey.empty())
        m_problem = "no OpenAI key is configured";
}

Upstream::~Upstream() = default;

std::unique_ptr<UpstreamCall> Upstream::call()
{
    std::unique_ptr<UpstreamCall> call(new UpstreamCall());
    // Shared ownership keeps the pool alive for a running call, even if the Upstream is destroyed
    // first.
    call->m_pool = m_pool;
    call->m_state = std::make_unique<UpstreamCall::State>();
    return call;
}

} // namespace tomely
