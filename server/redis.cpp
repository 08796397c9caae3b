/*
 * Runs Redis commands from Asio coroutines over one asynchronous hiredis context. ensureConnected
 * opens the context, hooks it to the event callbacks of Connection and proves it with AUTH and
 * PING. command queues arguments with hiredis and sleeps on a timer until onReply, the time limit
 * or a cancellation ends the wait; eval builds on it for scripts. A timeout or a lost reply drops
 * the connection, so the next ensureConnected starts afresh. The flags and m_connection have no
 * lock, so calls and handlers must not run in parallel.
 */
#include "redis.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <poll.h>

namespace net = boost::asio;

namespace tomely {

// The adapter: hiredis asks to watch its socket for reading or writing and
// we turn each request into one Asio wait on the same descriptor.
struct RedisClient::Connection : std::enable_shared_from_this<RedisClient::Connection>
{
    explicit Connection(net::any_io_executor ex)
        : descriptor(ex)
    {
    }
    ~Connection()
    {
        // With the callbacks installed this runs cleanup, which clears context; after a failed
        // assign they are not installed yet and only the free takes place.
        if (context)
            redisAsyncFree(context); // answers every waiting command with "no reply"
        releaseDescriptor();
    }

    void releaseDescriptor()
    {
        // Releasing cancels the outstanding waits and gives up the descriptor without closing it.
        // Otherwise both Asio and hiredis would close the same number, which may by then belong to
        // another socket.
        if (descriptor.is_open())
            descriptor.release(); // hiredis owns and closes the socket
    }

    // Asio's reactor is edge-triggered and its waits are not speculative: a
    // wait queued when the socket is already ready may never complete. So
    // each wait is preceded by a poll, and ready work is run at once.
    bool ready(short events)
    {
        pollfd p{descriptor.native_handle(), events, 0};
        // The zero timeout makes poll return at once. Errors and hang-ups count as ready too,
        // since hiredis only notices them when its handler runs.
        return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP));
    }

    void armRead()
    {
        // One read wait at a time: hiredis may ask again while one is pending, and the flag turns
        // that into nothing.
        if (reading || !context)
            return;
        reading = true;
        // The captured self keeps the Connection alive until the wait completes, even after
        // RedisClient has let go of it.
        auto handle = [self = shared_from_this()](boost::system::error_code ec) {
            self->reading = false;
            // Things may have changed while the wait was queued: the context may be freed or the
            // interest withdrawn, and hiredis must not be called then.
            if (ec || !self->context || !self->wantRead)
                return;
            redisAsyncHandleRead(self->context);
            // The handler may have freed the context or already armed a new wait through addRead;
            // the first is tested here, the second inside armRead.
            if (self->context && self->wantRead)
                self->armRead();
        };
        // Posted rather than called, because addRead runs from inside hiredis and must not enter
        // it again.
        if (ready(POLLIN))
            net::post(descriptor.get_executor(), [handle] { handle({}); });
        else
            descriptor.async_wait(net::posix::descriptor_base::wait_read, handle);
    }

    void armWrite()
    {
        // Mirrors armRead with its own flag, so a read and a write wait can be pending together.
        if (writing || !context)
            return;
        writing = true;
        auto handle = [self = shared_from_this()](boost::system::error_code ec) {
            self->writing = false;
            if (ec || !self->context || !self->wantWrite)
                return;
            redisAsyncHandleWrite(self->context);
            if (self->context && self->wantWrite)
                self->armWrite();
        };
        if (ready(POLLOUT))
            net::post(descriptor.get_executor(), [handle] { handle({}); });
        else
            descriptor.async_wait(net::posix::descriptor_base::wait_write, handle);
    }

    static Connection *of(void *data) { return static_cast<Connection *>(data); }
    static void addRead(void *data)
    {
        of(data)->wantRead = true;
        of(data)->armRead();
    }
    // The pending wait is left alone; its handler sees the cleared flag and returns without
    // calling hiredis.
    static void delRead(void *data) { of(data)->wantRead = false; }
    static void addWrite(void *data)
    {
        of(data)->wantWrite = true;
        of(data)->armWrite();
    }
    static void delWrite(void *data) { of(data)->wantWrite = false; }
    static void cleanup(void *data)
    {
        // hiredis is freeing the context (an error, or our own free).
        Connection *c = of(data);
        // Clearing context marks the connection as dead for connected() and for handlers still
        // queued. The descriptor is released before hiredis closes the socket.
        c->context = nullptr;
        c->wantRead = c->wantWrite = false;
        c->releaseDescriptor();
    }

    net::posix::stream_descriptor descriptor;
    redisAsyncContext *context = nullptr;
    bool wantRead = false, wantWrite = false, reading = false, writing = false;
};

namespace {

// Shared by the waiting coroutine and onReply, as either may finish first. The timer is both the
// time limit and the wake-up signal.
struct Pending
{
    explicit Pending(net::any_io_executor ex)
        : timer(ex)
    {
    }
    net::steady_timer timer;
    std::optional<RedisReply> reply;
    bool answered = false;
};

// Makes a deep copy, since hiredis frees its reply once the callback returns. Arrays recurse, and
// reply types without a case become Nil.
RedisReply convert(const redisReply *r)
{
    RedisReply out;
    switch (r->type) {
    case REDIS_REPLY_ERROR:
        out.type = RedisReply::Type::Error;
        out.text.assign(r->str, r->len);
        break;
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_STRING:
        out.type = RedisReply::Type::String;
        out.text.assign(r->str, r->len);
        break;
    case REDIS_REPLY_INTEGER:
        out.type = RedisReply::Type::Integer;
        out.integer = r->integer;
        break;
    case REDIS_REPLY_ARRAY:
        out.type = RedisReply::Type::Array;
        for (size_t i = 0; i < r->elements; ++i)
            out.elements.push_back(convert(r->element[i]));
        break;
    default:
        out.type = RedisReply::Type::Nil;
    }
    return out;
}

void onReply(redisAsyncContext *, void *reply, void *privdata)
{
    // privdata is a heap-allocated shared_ptr owned by this callback. It runs once per accepted
    // command, with a null reply when the context is freed first, so the delete below balances the
    // new in command.
    auto *pending = static_cast<std::shared_ptr<Pending> *>(privdata);
    (*pending)->answered = true;
    if (reply)
        (*pending)->reply = convert(static_cast<redisReply *>(reply));
    (*pending)->timer.cancel();
    delete pending;
}

} // namespace

RedisClient::RedisClient(net::any_io_executor executor, const Config::Redis &config, std::string password)
    : m_executor(std::move(executor))
    , m_config(config)
    , m_password(std::move(password))
{
}

RedisClient::~RedisClient() = default;

bool RedisClient::connected() const
{
    // Holding a context is enough, so a connection still being established counts as connected.
    return m_connection && m_connection->context;
}

void RedisClient::disconnect()
{
    // Moved out first, so connected() is false while the callbacks of the free run; the local
    // pointer keeps the Connection alive for cleanup.
    std::shared_ptr<Connection> connection = std::move(m_connection);
    // Freeing the context releases the socket, which ends the waits that keep
    // the connection alive; waiting commands are answered with "no reply".
    if (connection && connection->context)
        redisAsyncFree(connection->context);
}

net::awaitable<bool> RedisClient::ensureConnected()
{
    if (connected())
        co_return true;
    disconnect();
    // Only starts connecting. An immediate failure shows in err, a refused connection later as a
    // failed command.
    redisAsyncContext *context = redisAsyncConnect(m_config.host.c_str(), m_config.port);
    if (!context)
        co_return false;
    if (context->err) {
        redisAsyncFree(context);
        co_return false;
    }
    auto connection = std::make_shared<Connection>(m_executor);
    connection->context = context;
    boost::system::error_code ec;
    connection->descriptor.assign(context->c.fd, ec);
    if (ec) {
        co_return false; // the destructor frees the context
    }
    // A raw pointer: the Connection must outlive the context, which its destructor guarantees by
    // freeing it.
    context->ev.data = connection.get();
    context->ev.addRead = &Connection::addRead;
    context->ev.delRead = &Connection::delRead;
    context->ev.addWrite = &Connection::addWrite;
    context->ev.delWrite = &Connection::delWrite;
    context->ev.cleanup = &Connection::cleanup;
    // Must be set before AUTH and PING, because command takes its connection from here.
    m_connection = connection;

    // The connection completes with the first command.
    if (!m_password.empty()) {
        std::vector<std::string> authCommand{"AUTH", m_password};
        RedisResult auth = co_await command(std::move(authCommand));
        // An Error reply still makes the result true, so both have to be tested.
        if (!auth || auth.reply->type == RedisReply::Type::Error) {
            disconnect();
            co_return false;
        }
    }
    std::vector<std::string> pingCommand{"PING"};
    RedisResult ping = co_await command(std::move(pingCommand));
    if (!ping || ping.reply->type == RedisReply::Type::Error) {
        disconnect();
        co_return false;
    }
    co_return true;
}

net::awaitable<RedisResult> RedisClient::command(std::vector<std::string> args)
{
    // A local reference, since m_connection may be replaced while this coroutine waits.
    std::shared_ptr<Connection> connection = m_connection;
    if (!connection || !connection->context)
        co_return RedisResult{std::nullopt, "not connected"};

    // Pointers into args are enough: hiredis copies the command into its output buffer during the
    // call. Explicit lengths let arguments contain zero bytes.
    std::vector<const char *> argv;
    std::vector<size_t> argvlen;
    for (const std::string &a : args) {
        argv.push_back(a.data());
        argvlen.push_back(a.size());
    }
    auto pending = std::make_shared<Pending>(m_executor);
    pending->timer.expires_after(m_config.timeout);
    auto *privdata = new std::shared_ptr<Pending>(pending);
    if (redisAsyncCommandArgv(connection->context, &onReply, privdata, static_cast<int>(argv.size()),
                              argv.data(), argvlen.data()) != REDIS_OK) {
        // A refused command never reaches onReply, so its privdata is freed here.
        delete privdata;
        co_return RedisResult{std::nullopt, "command refused"};
    }
    boost::system::error_code ec;
    // Cancelling a timer nobody waits on has no effect, so an answer that is already there must
    // skip the wait.
    if (!pending->answered)
        co_await pending->timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (!pending->answered && ec == net::error::operation_aborted) {
        // Our caller was cancelled: the answer still comes, to no one.
        co_return RedisResult{std::nullopt, "cancelled", true};
    }
    if (!pending->answered) {
        // Timed out: drop this connection; its late answers must not be
        // taken for anyone else's.
        if (m_connection == connection)
            disconnect();
        co_return RedisResult{std::nullopt, "timed out"};
    }
    if (!pending->reply) {
        if (m_connection == connection)
            disconnect();
        co_return RedisResult{std::nullopt, "connection lost"};
    }
    co_return RedisResult{std::move(pending->reply), {}};
}

net::awaitable<RedisResult> RedisClient::eval(const std::string &script, const std::string &sha,
                                              std::vector<std::string> keys, std::vector<std::string> args)
{
    auto build = [&](const char *verb, const std::string &what) {
        // The key count tells Redis where keys end: one key and two arguments give verb, script or
        // hash, "1", key, argument, argument.
        std::vector<std::string> all{verb, what, std::to_string(keys.size())};
        all.insert(all.end(), keys.begin(), keys.end());
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    std::vector<std::string> evalsha = build("EVALSHA", sha);
    RedisResult result = co_await command(std::move(evalsha));
    // NOSCRIPT means nothing was run, so repeating the call as EVAL cannot apply the script twice.
    // EVAL also caches it for the next EVALSHA.
    if (result && result.reply->type == RedisReply::Type::Error &&
        result.reply->text.rfind("NOSCRIPT", 0) == 0) {
        std::vector<std::string> evalScript = build("EVAL", script);
        result = co_await command(std::move(evalScript));
    }
    co_return result;
}

} // namespace tomely
