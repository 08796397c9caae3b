#pragma once

#include "config.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
    explicit operator bool() const { return reply.has_value(); }
};

// One hiredis connection driven by Asio: hiredis parses and queues, Asio
// waits on its socket. Every command has the configured time limit; when it
// passes, the connection is dropped so that no later answer is mistaken for
// another command's.
class RedisClient
{
public:
    RedisClient(boost::asio::any_io_executor executor, const Config::Redis &config, std::string password);
    ~RedisClient();
    RedisClient(const RedisClient &) = delete;
    RedisClient &operator=(const RedisClient &) = delete;

    // Connects (and authenticates) when not connected; true when Redis answers.
    boost::asio::awaitable<bool> ensureConnected();
    bool connected() const;
    boost::asio::awaitable<RedisResult> command(std::vector<std::string> args);
    // EVALSHA, loading the script when Redis does not know it yet.
    boost::asio::awaitable<RedisResult> eval(const std::string &script, const std::string &sha,
                                             std::vector<std::string> keys, std::vector<std::string> args);
    void disconnect();

    struct Connection;

private:
    boost::asio::any_io_executor m_executor;
    Config::Redis m_config;
    std::string m_password;
    std::shared_ptr<Connection> m_connection;
};

} // namespace tomely
