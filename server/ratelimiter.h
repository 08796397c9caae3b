#pragma once

#include "config.h"
#include "metrics.h"
#include "redis.h"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tomely {

struct Admission
{
    bool admitted = false;
    std::string limit; // the limit that refused: global, minute, day, streams, tokens
    int retryAfterSeconds = 0;
    std::string lease;   // the open-stream lease to renew and release
    bool shared = false; // whether the lease lives in Redis
};

// The same values applied by this instance alone, each divided by the
// number of instances, while Redis cannot be reached.
class LocalLimits
{
public:
    explicit LocalLimits(const Config::Limits &limits, int instanceCount);
    Admission admit(const std::string &client, const std::string &lease, int64_t nowMs);
    void renew(const std::string &client, const std::string &lease, int64_t nowMs);
    void release(const std::string &client, const std::string &lease);
    void addOutputTokens(const std::string &client, int64_t tokens, int64_t nowMs);
    void forgetIdle(int64_t nowMs);

private:
    struct Client
    {
        int64_t minute = -1, minuteCount = 0;
        int64_t day = -1, dayCount = 0, tokens = 0;
        std::map<std::string, int64_t> leases; // lease -> expiry
    };
    Config::Limits m_limits;
    int64_t m_second = -1, m_secondCount = 0;
    std::map<std::string, Client> m_clients;
};

// Every limit of the service, kept in Redis by Lua scripts so that all
// instances count together, with LocalLimits standing in while Redis is away.
// Lives on one thread (its executor's): other threads come over to it, see
// Service::limited(). Only usingRedis() may be read from anywhere.
class Limiter
{
public:
    Limiter(boost::asio::any_io_executor executor, const Config &config, Metrics &metrics);
    ~Limiter();

    // Connects and keeps watching Redis until stop().
    void start();
    void stop();

    boost::asio::awaitable<Admission> admit(const std::string &client);
    boost::asio::awaitable<void> renew(const std::string &client, const Admission &admission);
    boost::asio::awaitable<void> release(const std::string &client, const Admission &admission);
    boost::asio::awaitable<void> addOutputTokens(const std::string &client, int64_t tokens);
    // The end of an admitted request: its output tokens counted and its
    // lease released, in one call to Redis where both live there.
    boost::asio::awaitable<void> finish(const std::string &client, const Admission &admission,
                                        int64_t tokens);

    bool usingRedis() const { return m_usingRedis.load(std::memory_order_relaxed); }
    boost::asio::any_io_executor executor() const { return m_executor; }

private:
    boost::asio::awaitable<void> watch();
    // Nothing when Redis failed to answer.
    boost::asio::awaitable<std::optional<Admission>> admitShared(const std::string &client,
                                                                 const std::string &lease);
    void redisFailed(const std::string &why);
    // A command that got no usable answer: Redis away, or one node of a
    // cluster (said once per node). Always true, for use in conditions.
    bool failed(const RedisResult &result);
    // A command that got one: a node that was away answers again.
    void answered(const RedisResult &result);
    std::string clientKey(const std::string &client) const;
    std::string nextLease();

    boost::asio::any_io_executor m_executor;
    const Config &m_config;
    Metrics &m_metrics;
    RedisRouter m_redis;
    LocalLimits m_local;
    boost::asio::steady_timer m_timer;
    std::atomic<bool> m_usingRedis{false};
    bool m_stopped = false;
    bool m_announcedFallback = false;
    std::set<std::string> m_downNodes; // cluster nodes said to be away
    std::string m_instance;
    uint64_t m_leaseCounter = 0;
};

} // namespace tomely
