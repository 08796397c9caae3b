#include "ratelimiter.h"

#include "log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <random>

namespace net = boost::asio;

namespace tomely {
namespace {

// KEYS[1]: the client's key base (one hash slot). ARGV: per minute, per day,
// open streams, output tokens per day, lease name, lease time in ms. A zero
// limit is no limit. Counts only what it admits.
const std::string AdmitScript = R"lua(
local base = KEYS[1]
local perMinute, perDay = tonumber(ARGV[1]), tonumber(ARGV[2])
local streams, tokens = tonumber(ARGV[3]), tonumber(ARGV[4])
local lease, ttl = ARGV[5], tonumber(ARGV[6])
local t = redis.call('TIME')
local sec = tonumber(t[1])
local now = sec * 1000 + math.floor(tonumber(t[2]) / 1000)
local toNextDay = 86400 - sec % 86400
local mkey = base .. ':m:' .. math.floor(sec / 60)
local dkey = base .. ':d:' .. math.floor(sec / 86400)
local tkey = base .. ':t:' .. math.floor(sec / 86400)
local skey = base .. ':s'
if tokens > 0 and tonumber(redis.call('GET', tkey) or '0') >= tokens then
  return {0, 'tokens', toNextDay}
end
if perMinute > 0 and tonumber(redis.call('GET', mkey) or '0') >= perMinute then
  return {0, 'minute', 60 - sec % 60}
end
if perDay > 0 and tonumber(redis.call('GET', dkey) or '0') >= perDay then
  return {0, 'day', toNextDay}
end
redis.call('ZREMRANGEBYSCORE', skey, '-inf', now)
if streams > 0 and redis.call('ZCARD', skey) >= streams then
  return {0, 'streams', 5}
end
redis.call('INCR', mkey)
redis.call('EXPIRE', mkey, 120)
redis.call('INCR', dkey)
redis.call('EXPIRE', dkey, 172800)
redis.call('ZADD', skey, now + ttl, lease)
redis.call('PEXPIRE', skey, ttl * 2)
return {1, '', 0}
)lua";

// KEYS[1]: the global key base. ARGV[1]: requests per second.
const std::string GlobalScript = R"lua(
local t = redis.call('TIME')
local key = KEYS[1] .. ':' .. t[1]
if tonumber(redis.call('GET', key) or '0') >= tonumber(ARGV[1]) then
  return 0
end
redis.call('INCR', key)
redis.call('EXPIRE', key, 2)
return 1
)lua";

// KEYS[1]: the client's key base. ARGV: lease name, lease time in ms.
const std::string RenewScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local skey = KEYS[1] .. ':s'
redis.call('ZADD', skey, 'XX', now + tonumber(ARGV[2]), ARGV[1])
redis.call('PEXPIRE', skey, tonumber(ARGV[2]) * 2)
return 1
)lua";

// KEYS[1]: the client's key base. ARGV[1]: output tokens of a finished answer.
const std::string TokensScript = R"lua(
local t = redis.call('TIME')
local key = KEYS[1] .. ':t:' .. math.floor(tonumber(t[1]) / 86400)
redis.call('INCRBY', key, tonumber(ARGV[1]))
redis.call('EXPIRE', key, 172800)
return 1
)lua";

const std::string AdmitSha = sha1Hex(AdmitScript);
const std::string GlobalSha = sha1Hex(GlobalScript);
const std::string RenewSha = sha1Hex(RenewScript);
const std::string TokensSha = sha1Hex(TokensScript);

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t share(int64_t value, int instances)
{
    if (value <= 0)
        return value; // no limit stays no limit
    return std::max<int64_t>(1, value / instances);
}

} // namespace

// ---------------------------------------------------------------------------

LocalLimits::LocalLimits(const Config::Limits &limits, int instanceCount)
    : m_limits(limits)
{
    m_limits.requestsPerMinute = share(limits.requestsPerMinute, instanceCount);
    m_limits.requestsPerDay = share(limits.requestsPerDay, instanceCount);
    m_limits.openStreams = share(limits.openStreams, instanceCount);
    m_limits.globalRequestsPerSecond = share(limits.globalRequestsPerSecond, instanceCount);
    m_limits.outputTokensPerDay = share(limits.outputTokensPerDay, instanceCount);
}

Admission LocalLimits::admit(const std::string &client, const std::string &lease, int64_t now)
{
    const int64_t sec = now / 1000;
    const int64_t toNextDay = 86400 - sec % 86400;
    Admission refused;
    if (m_second != sec) {
        m_second = sec;
        m_secondCount = 0;
    }
    if (m_limits.globalRequestsPerSecond > 0 && m_secondCount >= m_limits.globalRequestsPerSecond)
        return {false, "global", 1, {}, false};

    Client &c = m_clients[client];
    if (c.minute != sec / 60) {
        c.minute = sec / 60;
        c.minuteCount = 0;
    }
    if (c.day != sec / 86400) {
        c.day = sec / 86400;
        c.dayCount = 0;
        c.tokens = 0;
    }
    std::erase_if(c.leases, [now](const auto &entry) { return entry.second <= now; });
    if (m_limits.outputTokensPerDay > 0 && c.tokens >= m_limits.outputTokensPerDay)
        return {false, "tokens", static_cast<int>(toNextDay), {}, false};
    if (m_limits.requestsPerMinute > 0 && c.minuteCount >= m_limits.requestsPerMinute)
        return {false, "minute", static_cast<int>(60 - sec % 60), {}, false};
    if (m_limits.requestsPerDay > 0 && c.dayCount >= m_limits.requestsPerDay)
        return {false, "day", static_cast<int>(toNextDay), {}, false};
    if (m_limits.openStreams > 0 && static_cast<int64_t>(c.leases.size()) >= m_limits.openStreams)
        return {false, "streams", 5, {}, false};
    ++m_secondCount;
    ++c.minuteCount;
    ++c.dayCount;
    c.leases[lease] = now + m_limits.leaseTtl.count();
    return {true, {}, 0, lease, false};
}

void LocalLimits::renew(const std::string &client, const std::string &lease, int64_t now)
{
    auto c = m_clients.find(client);
    if (c == m_clients.end())
        return;
    if (auto l = c->second.leases.find(lease); l != c->second.leases.end())
        l->second = now + m_limits.leaseTtl.count();
}

void LocalLimits::release(const std::string &client, const std::string &lease)
{
    if (auto c = m_clients.find(client); c != m_clients.end())
        c->second.leases.erase(lease);
}

void LocalLimits::addOutputTokens(const std::string &client, int64_t tokens, int64_t now)
{
    Client &c = m_clients[client];
    if (c.day != now / 1000 / 86400) {
        c.day = now / 1000 / 86400;
        c.dayCount = 0;
        c.tokens = 0;
    }
    c.tokens += tokens;
}

void LocalLimits::forgetIdle(int64_t now)
{
    // Clients whose counters have all run out hold nothing worth keeping.
    const int64_t sec = now / 1000;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        Client &c = it->second;
        std::erase_if(c.leases, [now](const auto &l) { return l.second <= now; });
        if (c.leases.empty() && c.minute != sec / 60 && c.day != sec / 86400)
            it = m_clients.erase(it);
        else
            ++it;
    }
}

// ---------------------------------------------------------------------------

Limiter::Limiter(net::any_io_executor executor, const Config &config, Metrics &metrics)
    : m_executor(executor)
    , m_config(config)
    , m_metrics(metrics)
    , m_redis(executor, config.redis, config.redisPassword)
    , m_local(config.limits, config.server.instanceCount)
    , m_timer(executor)
{
    std::random_device random;
    m_instance = std::to_string(random()) + std::to_string(random());
}

Limiter::~Limiter() = default;

void Limiter::start()
{
    net::co_spawn(m_executor, watch(), net::detached);
}

void Limiter::stop()
{
    m_stopped = true;
    m_timer.cancel();
    m_redis.disconnect();
}

net::awaitable<void> Limiter::watch()
{
    while (!m_stopped) {
        const bool up = co_await m_redis.ensureConnected();
        if (m_stopped)
            break;
        if (up && !m_usingRedis) {
            m_usingRedis = true;
            m_metrics.setLocalLimits(false);
            if (m_announcedFallback)
                logEvent("info", "Redis answers again: shared limits in use");
            m_announcedFallback = false;
        } else if (!up) {
            redisFailed("cannot connect");
        } else {
            // Connected: a cheap check that it still answers, for /healthz.
            RedisResult pong = co_await m_redis.ping();
            if (!pong)
                redisFailed(pong.failure);
        }
        m_local.forgetIdle(nowMs());
        m_timer.expires_after(m_config.redis.retryInterval);
        boost::system::error_code ec;
        co_await m_timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
}

void Limiter::redisFailed(const std::string &why)
{
    m_metrics.redisError();
    if (m_usingRedis || !m_announcedFallback) {
        if (!m_announcedFallback)
            logEvent("warning", "Redis is unreachable (" + why + "): local limits in use, each divided by " +
                                    std::to_string(m_config.server.instanceCount));
        m_announcedFallback = true;
    }
    m_usingRedis = false;
    m_metrics.setLocalLimits(true);
}

std::string Limiter::clientKey(const std::string &client) const
{
    return m_config.redis.keyPrefix + "{c:" + client + "}";
}

std::string Limiter::nextLease()
{
    return m_instance + ":" + std::to_string(++m_leaseCounter);
}

net::awaitable<std::optional<Admission>> Limiter::admitShared(const std::string &client,
                                                              const std::string &lease)
{
    const Config::Limits &l = m_config.limits;
    if (l.globalRequestsPerSecond > 0) {
        std::vector<std::string> keys{m_config.redis.keyPrefix + "{global}"};
        std::vector<std::string> args{std::to_string(l.globalRequestsPerSecond)};
        RedisResult g = co_await m_redis.eval(GlobalScript, GlobalSha, std::move(keys), std::move(args));
        if (!g || g.reply->type != RedisReply::Type::Integer) {
            if (!g.cancelled)
                redisFailed(g ? g.reply->text : g.failure);
            co_return std::nullopt;
        }
        if (g.reply->integer != 1)
            co_return Admission{false, "global", 1, {}, true};
    }
    std::vector<std::string> keys{clientKey(client)};
    std::vector<std::string> args{std::to_string(l.requestsPerMinute),
                                  std::to_string(l.requestsPerDay),
                                  std::to_string(l.openStreams),
                                  std::to_string(l.outputTokensPerDay),
                                  lease,
                                  std::to_string(l.leaseTtl.count())};
    RedisResult r = co_await m_redis.eval(AdmitScript, AdmitSha, std::move(keys), std::move(args));
    if (!r || r.reply->type != RedisReply::Type::Array || r.reply->elements.size() != 3) {
        if (!r.cancelled)
            redisFailed(r ? r.reply->text : r.failure);
        co_return std::nullopt;
    }
    const auto &e = r.reply->elements;
    if (e[0].integer == 1)
        co_return Admission{true, {}, 0, lease, true};
    co_return Admission{false, e[1].text, static_cast<int>(e[2].integer), {}, true};
}

net::awaitable<Admission> Limiter::admit(const std::string &client)
{
    const std::string lease = nextLease();
    if (m_usingRedis) {
        if (std::optional<Admission> a = co_await admitShared(client, lease))
            co_return std::move(*a);
    }
    co_return m_local.admit(client, lease, nowMs());
}

net::awaitable<void> Limiter::renew(const std::string &client, const Admission &admission)
{
    if (!admission.shared) {
        m_local.renew(client, admission.lease, nowMs());
        co_return;
    }
    if (!m_usingRedis)
        co_return; // it expires in Redis; Redis is away anyway
    std::vector<std::string> keys{clientKey(client)};
    std::vector<std::string> args{admission.lease, std::to_string(m_config.limits.leaseTtl.count())};
    RedisResult r = co_await m_redis.eval(RenewScript, RenewSha, std::move(keys), std::move(args));
    if (!r && !r.cancelled)
        redisFailed(r.failure);
}

net::awaitable<void> Limiter::release(const std::string &client, const Admission &admission)
{
    if (!admission.shared) {
        m_local.release(client, admission.lease);
        co_return;
    }
    if (!m_usingRedis)
        co_return;
    const std::string key = clientKey(client) + ":s";
    std::vector<std::string> zrem{"ZREM", key, admission.lease};
    RedisResult r = co_await m_redis.command(key, std::move(zrem));
    if (!r && !r.cancelled)
        redisFailed(r.failure);
}

net::awaitable<void> Limiter::addOutputTokens(const std::string &client, int64_t tokens)
{
    if (tokens <= 0)
        co_return;
    if (m_usingRedis) {
        std::vector<std::string> keys{clientKey(client)};
        std::vector<std::string> args{std::to_string(tokens)};
        RedisResult r = co_await m_redis.eval(TokensScript, TokensSha, std::move(keys), std::move(args));
        if (r || r.cancelled)
            co_return;
        redisFailed(r.failure);
    }
    m_local.addOutputTokens(client, tokens, nowMs());
}

} // namespace tomely
