#pragma once

#include "config.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomely {

struct RedisReply
{
    enum class Type { Error, Nil, Integer, String, Array };
    Type type = Type::Nil;
    int64_t integer = 0;
    std::string text; // String, and the message of an Error
    std::vector<RedisReply> elements;
};

// An answer, or why none came (not connected, connection lost, timed out).
struct RedisResult
{
    std::optional<RedisReply> reply;
    std::string failure;
    bool cancelled = false; // the caller was cancelled; Redis itself is fine
    std::string node; // the cluster node ("host:port") that answered or failed; "" for the configured one
    explicit operator bool() const { return reply.has_value(); }
};

// One hiredis connection driven by Asio: hiredis parses and queues, Asio
// waits on its socket. Every command has the configured time limit; when it
// passes, the connection is dropped so that no later answer is mistaken for
// another command's.
class RedisClient
{
public:
    RedisClient(boost::asio::any_io_executor executor, Config::Redis config, std::string password);
    ~RedisClient();
    RedisClient(const RedisClient &) = delete;
    RedisClient &operator=(const RedisClient &) = delete;

    // Connects (and authenticates) when not connected; true when Redis answers.
    boost::asio::awaitable<bool> ensureConnected();
    bool connected() const;
    // asking: sent right after ASKING (a cluster slot on its way to this node).
    boost::asio::awaitable<RedisResult> command(std::vector<std::string> args, bool asking = false);
    void disconnect();

    struct Connection;

private:
    boost::asio::any_io_executor m_executor;
    Config::Redis m_config;
    std::string m_password;
    std::shared_ptr<Connection> m_connection;
};

// The slot (0..16383) a key lives in on a Redis Cluster: CRC16 of the key,
// or of its {hash tag} when it has a non-empty one.
int clusterSlot(std::string_view key);

// Redis or Redis Cluster behind one interface. Each command names the key it
// touches; it goes to the node known to hold that key's slot (at first the
// configured one). A MOVED answer teaches the slot's node and the command
// goes there; an ASK answer sends it there once, after ASKING. A single Redis
// never answers either, so it is simply the only node.
class RedisRouter
{
public:
    RedisRouter(boost::asio::any_io_executor executor, Config::Redis config, std::string password);
    ~RedisRouter();

    // The configured node: connected and answering.
    boost::asio::awaitable<bool> ensureConnected();
    boost::asio::awaitable<RedisResult> ping();
    boost::asio::awaitable<RedisResult> command(const std::string &key, std::vector<std::string> args);
    // EVALSHA on the node of keys[0], loading the script there when it does
    // not know it yet. Every key must share that slot.
    boost::asio::awaitable<RedisResult> eval(const std::string &script, const std::string &sha,
                                             std::vector<std::string> keys, std::vector<std::string> args);
    void disconnect();
    // Disconnects for good: every later command fails at once.
    void close();

private:
    RedisClient &node(const std::string &address); // "host:port"; "" is the configured one
    boost::asio::awaitable<RedisResult> route(const std::string &key, const std::vector<std::string> &args);

    boost::asio::any_io_executor m_executor;
    Config::Redis m_config;
    std::string m_password;
    std::map<std::string, std::unique_ptr<RedisClient>> m_nodes;
    std::vector<int> m_slotNode; // slot -> index in m_nodeNames, -1: the configured node
    std::vector<std::string> m_nodeNames;
    // When each other node last failed to connect: not tried again (its
    // commands fail at once) until the retry interval has passed.
    std::map<std::string, std::chrono::steady_clock::time_point> m_failedAt;
    bool m_closed = false;
};

} // namespace tomely
