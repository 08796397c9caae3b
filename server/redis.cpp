/*
 * Runs Redis commands from Asio coroutines over hiredis and follows a cluster's redirections. A
 * command enters through the router, which turns its key into a slot, the slot into an address and
 * the address into a client that it connects on demand. The client queues the command in hiredis,
 * whose hooks ask the adapter to wait on the socket; when the socket is ready hiredis reads or
 * writes, and the reply callback wakes the waiting coroutine by cancelling its timer. The flags
 * and maps shared along this path have no lock, so handlers on the executor must not run at the
 * same time.
 */
#include "redis.h"

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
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
        // Once the hooks are installed, this free calls cleanup, which clears the context and
        // gives up the descriptor, so the release below finds nothing to do. If assigning the
        // descriptor failed, no hook is set yet and the free is all that is needed.
        if (context)
            redisAsyncFree(context); // answers every waiting command with "no reply"
        releaseDescriptor();
    }

    void releaseDescriptor()
    {
        // Releasing also ends outstanding waits with operation_aborted. Their handlers then let go
        // of the shared pointers that keep this object alive.
        if (descriptor.is_open())
            descriptor.release(); // hiredis owns and closes the socket
    }

    // Asio's reactor is edge-triggered and its waits are not speculative: a
    // wait queued when the socket is already ready may never complete. So
    // each wait is preceded by a poll, and ready work is run at once.
    bool ready(short events)
    {
        // The zero timeout makes this a mere look at the socket that does not block the thread.
        // Errors and hang-ups count as ready, so that hiredis makes its call and finds the failure
        // itself.
        pollfd p{descriptor.native_handle(), events, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP));
    }

    void armRead()
    {
        if (reading || !context)
            return;
        // Stays set from here until the handler runs, whether it was posted or waits on the
        // socket, so there is at most one read handler at a time.
        reading = true;
        auto handle = [self = shared_from_this()](boost::system::error_code ec) {
            self->reading = false;
            // Between arming and running, hiredis may have lost interest or freed the context, so
            // both are looked at again here.
            if (ec || !self->context || !self->wantRead)
                return;
            // This call can free the context through cleanup, hence the second check after it. It
            // can also re-arm through addRead, in which case the flag turns the armRead below into
            // a no-op.
            redisAsyncHandleRead(self->context);
            if (self->context && self->wantRead)
                self->armRead();
        };
        // Ready work is posted, not called, because armRead can itself be running inside a hiredis
        // call through addRead, and hiredis would be re-entered.
        if (ready(POLLIN))
            net::post(descriptor.get_executor(), [handle] { handle({}); });
        else
            descriptor.async_wait(net::posix::descriptor_base::wait_read, handle);
    }

    // The twin of armRead. It stops when hiredis has emptied its output and calls delWrite;
    // without that check a socket that is nearly always writable would keep the handler spinning.
    // The first writable event also tells hiredis that the connect has finished.
    void armWrite()
    {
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
    // Lowers the flag without cancelling the wait. A queued handler sees the flag and does
    // nothing, and if addRead comes first, that same wait serves the new request.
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
        // With the pointer cleared, connected() turns false and the destructor does not free the
        // context a second time.
        c->context = nullptr;
        c->wantRead = c->wantWrite = false;
        // hiredis closes the socket after this hook, so Asio has to let go of the descriptor now,
        // before its number can be reused.
        c->releaseDescriptor();
    }

    net::posix::stream_descriptor descriptor;
    redisAsyncContext *context = nullptr;
    // The want flags are what hiredis asks for; reading and writing say that a handler is
    // outstanding. They differ for a while after delRead or delWrite.
    bool wantRead = false, wantWrite = false, reading = false, writing = false;
};

namespace {

// Shared by the waiting coroutine and the hiredis callback, each with its own shared pointer,
// since either may finish first: a cancelled caller leaves before its answer comes.
struct Pending
{
    explicit Pending(net::any_io_executor ex)
        : timer(ex)
    {
    }
    // Serves as both the time limit and the wake-up: it expires on a timeout and is cancelled when
    // the answer is there.
    net::steady_timer timer;
    std::optional<RedisReply> reply;
    // Answered without a reply means that the connection went away; not answered means a timeout
    // or a cancelled caller.
    bool answered = false;
};

// Makes a deep copy, nested arrays included, because hiredis frees its reply after the callback
// returns. Text is copied by length, so zero bytes survive. Status and string replies become one
// type, and types not listed here become Nil.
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
    // Takes back the heap-allocated shared pointer that command() handed over as a plain pointer;
    // hiredis makes this call once per accepted command, so it is deleted here.
    auto *pending = static_cast<std::shared_ptr<Pending> *>(privdata);
    (*pending)->answered = true;
    if (reply)
        (*pending)->reply = convert(static_cast<redisReply *>(reply));
    (*pending)->timer.cancel();
    delete pending;
}

} // namespace

RedisClient::RedisClient(net::any_io_executor executor, Config::Redis config, std::string password)
    : m_executor(std::move(executor))
    , m_config(std::move(config))
    , m_password(std::move(password))
{
}

RedisClient::~RedisClient() = default;

// True as soon as a context exists, which can be before the TCP connect or the AUTH has finished.
bool RedisClient::connected() const
{
    return m_connection && m_connection->context;
}

void RedisClient::disconnect()
{
    // Moved out first, so that the client already counts as disconnected while the free runs
    // callbacks, and the local pointer keeps the object alive through cleanup.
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
    redisAsyncContext *context = redisAsyncConnect(m_config.host.c_str(), m_config.port);
    if (!context)
        co_return false;
    // An immediate failure still returns a context, and as no Connection owns it yet, it has to be
    // freed by hand.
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
    // The hooks must be in place before the first command, for queueing it is what makes hiredis
    // ask for a write. m_connection must be set by then too, because command() reads it.
    context->ev.data = connection.get();
    context->ev.addRead = &Connection::addRead;
    context->ev.delRead = &Connection::delRead;
    context->ev.addWrite = &Connection::addWrite;
    context->ev.delWrite = &Connection::delWrite;
    context->ev.cleanup = &Connection::cleanup;
    m_connection = connection;

    // The connection completes with the first command.
    if (!m_password.empty()) {
        std::vector<std::string> authCommand{"AUTH", m_password};
        RedisResult auth = co_await command(std::move(authCommand));
        if (!auth || auth.reply->type == RedisReply::Type::Error) {
            disconnect();
            co_return false;
        }
    }
    std::vector<std::string> pingCommand{"PING"};
    // The connect above does not block, so this answer is the first proof of a working server when
    // there is no password. A server that wants one answers with an error, which counts as not
    // connected.
    RedisResult ping = co_await command(std::move(pingCommand));
    if (!ping || ping.reply->type == RedisReply::Type::Error) {
        disconnect();
        co_return false;
    }
    co_return true;
}

net::awaitable<RedisResult> RedisClient::command(std::vector<std::string> args, bool asking)
{
    // A copy, since another coroutine may drop or replace m_connection during the wait; the
    // comparisons further down make sure that only this command's own connection is dropped.
    std::shared_ptr<Connection> connection = m_connection;
    if (!connection || !connection->context)
        co_return RedisResult{std::nullopt, "not connected", false, {}};

    // These point into args without copying. That is enough because hiredis formats the whole
    // command into its own buffer before the call returns.
    std::vector<const char *> argv;
    std::vector<size_t> argvlen;
    for (const std::string &a : args) {
        argv.push_back(a.data());
        argvlen.push_back(a.size());
    }
    auto pending = std::make_shared<Pending>(m_executor);
    pending->timer.expires_after(m_config.timeout);
    auto *privdata = new std::shared_ptr<Pending>(pending);
    // A slot being moved: the node takes the next command on this connection
    // only after ASKING, so both go out together.
    if (asking && redisAsyncCommand(connection->context, nullptr, nullptr, "ASKING") != REDIS_OK) {
        // A refused command gets no callback, so the pointer meant for onReply is deleted here.
        delete privdata;
        co_return RedisResult{std::nullopt, "command refused", false, {}};
    }
    if (redisAsyncCommandArgv(connection->context, &onReply, privdata, static_cast<int>(argv.size()),
                              argv.data(), argvlen.data()) != REDIS_OK) {
        delete privdata;
        co_return RedisResult{std::nullopt, "command refused", false, {}};
    }
    boost::system::error_code ec;
    // Cancelling a timer that no one waits on does nothing, so waiting after an answer had already
    // come would last the full timeout.
    if (!pending->answered)
        co_await pending->timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (!pending->answered && ec == net::error::operation_aborted) {
        // Our caller was cancelled: the answer still comes, to no one.
        co_return RedisResult{std::nullopt, "cancelled", true, {}};
    }
    if (!pending->answered) {
        // Timed out: drop this connection; its late answers must not be
        // taken for anyone else's.
        if (m_connection == connection)
            disconnect();
        co_return RedisResult{std::nullopt, "timed out", false, {}};
    }
    if (!pending->reply) {
        if (m_connection == connection)
            disconnect();
        co_return RedisResult{std::nullopt, "connection lost", false, {}};
    }
    co_return RedisResult{std::move(pending->reply), {}, false, {}};
}

} // namespace tomely

namespace tomely {

int clusterSlot(std::string_view key)
{
    // Keys with the same tag share a slot: in "a{bc}d" the braces are at 1 and 4, so "bc" is
    // hashed. With "a{}d" the tag is empty and the whole key counts.
    if (const std::size_t open = key.find('{'); open != std::string_view::npos) {
        const std::size_t close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1)
            key = key.substr(open + 1, close - open - 1);
    }
    // CRC16-CCITT (XModem), as the cluster computes it.
    uint16_t crc = 0;
    for (const char ch : key) {
        // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the upper
        // bits. As a check, "123456789" gives 0x31C3, which is slot 12739.
        crc ^= uint16_t(uint8_t(ch)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc % 16384;
}

RedisRouter::RedisRouter(net::any_io_executor executor, Config::Redis config, std::string password)
    : m_executor(std::move(executor))
    , m_config(std::move(config))
    , m_password(std::move(password))
    , m_slotNode(16384, -1)
{
}

RedisRouter::~RedisRouter() = default;

RedisClient &RedisRouter::node(const std::string &address)
{
    // A new address gets an empty entry, filled just below. Clients are held by pointer and not
    // erased, so the returned reference stays good while other nodes are added.
    auto &client = m_nodes[address];
    if (!client) {
        Config::Redis config = m_config;
        if (!address.empty()) {
            // The last colon splits host and port, so a host may contain colons itself. route()
            // has checked that there is one. ":7001" gives an empty host, which keeps the
            // configured host with port 7001.
            const std::size_t colon = address.rfind(':');
            const std::string host = address.substr(0, colon);
            // An empty host: the node shares the address we reached the cluster by.
            if (!host.empty())
                config.host = host;
            config.port = uint16_t(std::atoi(address.c_str() + colon + 1));
        }
        client = std::make_unique<RedisClient>(m_executor, config, m_password);
    }
    return *client;
}

net::awaitable<bool> RedisRouter::ensureConnected()
{
    if (m_closed)
        co_return false;
    co_return co_await node("").ensureConnected();
}

// Does not connect: without a connection the result is "not connected".
net::awaitable<RedisResult> RedisRouter::ping()
{
    if (m_closed)
        co_return RedisResult{std::nullopt, "closed", false, {}};
    std::vector<std::string> ping{"PING"};
    co_return co_await node("").command(std::move(ping));
}

void RedisRouter::disconnect()
{
    for (auto &[address, client] : m_nodes)
        client->disconnect();
}

void RedisRouter::close()
{
    // Set before disconnecting, so that coroutines woken by it find the router closed and do not
    // connect again.
    m_closed = true;
    disconnect();
}

net::awaitable<RedisResult> RedisRouter::route(const std::string &key, const std::vector<std::string> &args)
{
    if (m_closed)
        co_return RedisResult{std::nullopt, "closed", false, {}};
    const int slot = clusterSlot(key);
    const int known = m_slotNode[std::size_t(slot)];
    std::string address = known < 0 ? std::string() : m_nodeNames[std::size_t(known)];
    bool asking = false;
    // A slot can move while we follow it; a few hops are plenty.
    for (int hop = 0; hop < 6; ++hop) {
        RedisClient &client = node(address);
        // A node that is down fails at once within the retry interval instead of costing each
        // command a connect timeout. The configured node is exempt and is tried every time.
        if (!address.empty() && !client.connected()) {
            const auto failed = m_failedAt.find(address);
            if (failed != m_failedAt.end() &&
                std::chrono::steady_clock::now() - failed->second < m_config.retryInterval)
                co_return RedisResult{std::nullopt, "cannot connect", false, address};
        }
        if (!co_await client.ensureConnected()) {
            if (address.empty())
                co_return RedisResult{std::nullopt, "cannot connect to Redis", false, {}};
            m_failedAt[address] = std::chrono::steady_clock::now();
            co_return RedisResult{std::nullopt, "cannot connect", false, address};
        }
        // close() may have been called while the connect was being waited for.
        if (m_closed)
            co_return RedisResult{std::nullopt, "closed", false, {}};
        RedisResult r = co_await client.command(args, asking);
        r.node = address;
        // A missing answer is returned, not retried, as Redis may have run the command before the
        // connection failed.
        if (!r || r.reply->type != RedisReply::Type::Error)
            co_return r;
        const std::string &text = r.reply->text;
        if (text.rfind("TRYAGAIN", 0) == 0) {
            // A multi-key command while a slot's keys are split between two
            // nodes: they will be whole again in a moment.
            net::steady_timer pause(m_executor, std::chrono::milliseconds(20));
            co_await pause.async_wait(net::use_awaitable);
            // Address and asking stay as they are, so the retry goes to the same node, with ASKING
            // again if it was needed. It uses up one of the hops.
            continue;
        }
        const bool moved = text.rfind("MOVED ", 0) == 0;
        if (!moved && text.rfind("ASK ", 0) != 0)
            co_return r;
        // "MOVED <slot> <host>:<port>" or "ASK <slot> <host>:<port>"
        const std::size_t space = text.rfind(' ');
        if (space == std::string::npos || text.find(':', space) == std::string::npos)
            co_return r;
        // "MOVED 3999 host-b:7001" yields "host-b:7001". The copy is needed because text belongs
        // to r, which ends with this pass of the loop.
        address = text.substr(space + 1);
        asking = !moved;
        // Only MOVED is remembered. After ASK the slot still belongs to the old node, so the next
        // command has to start there again.
        if (moved) {
            // Names are only ever appended, so the indexes already stored in m_slotNode stay
            // valid.
            auto name = std::find(m_nodeNames.begin(), m_nodeNames.end(), address);
            if (name == m_nodeNames.end())
                name = m_nodeNames.insert(m_nodeNames.end(), address);
            m_slotNode[std::size_t(slot)] = int(name - m_nodeNames.begin());
        }
    }
    co_return RedisResult{std::nullopt, "too many cluster redirections", false, {}};
}

net::awaitable<RedisResult> RedisRouter::command(const std::string &key, std::vector<std::string> args)
{
    co_return co_await route(key, args);
}

net::awaitable<RedisResult> RedisRouter::eval(const std::string &script, const std::string &sha,
                                              std::vector<std::string> keys, std::vector<std::string> args)
{
    // Copies keys and args instead of moving them, because the command may be built twice. Two
    // keys and one argument give: verb, script or hash, "2", both keys, the argument.
    auto build = [&](const char *verb, const std::string &what) {
        std::vector<std::string> all{verb, what, std::to_string(keys.size())};
        all.insert(all.end(), keys.begin(), keys.end());
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    const std::string key = keys.empty() ? std::string() : keys.front();
    RedisResult result = co_await route(key, build("EVALSHA", sha));
    // NOSCRIPT means that nothing was run, so sending the command again cannot apply it twice.
    // EVAL also leaves the script cached on that node, where later EVALSHA calls find it.
    if (result && result.reply->type == RedisReply::Type::Error &&
        result.reply->text.rfind("NOSCRIPT", 0) == 0)
        result = co_await route(key, build("EVAL", script));
    co_return result;
}

} // namespace tomely
