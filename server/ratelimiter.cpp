// GCC 12 takes the sized delete of a coroutine frame for a mismatch with its
// allocation (a false warning, seen only in some files).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

// Every script names each key it touches in KEYS, as Redis Cluster needs to
// route it and to move a slot between nodes (a key named only inside a
// script is invisible to a migration: the call would go to a node that
// counts from zero). A client's counters are therefore one hash, its leases
// fields of it, so that the key exists whenever there is anything to count.
//
// KEYS[1]: the client's hash: m/mc (minute, its count), d/dc (day, its
// count), tc (output tokens that day), l:<lease> (an open stream's expiry in
// ms). ARGV: per minute, per day, open streams, output tokens per day, lease
// name, lease time in ms. A zero limit is no limit. Counts only what it admits.
const std::string AdmitScript = R"lua(
local key = KEYS[1]
local perMinute, perDay = tonumber(ARGV[1]), tonumber(ARGV[2])
local streams, tokens = tonumber(ARGV[3]), tonumber(ARGV[4])
local lease, ttl = ARGV[5], tonumber(ARGV[6])
local t = redis.call('TIME')
local sec = tonumber(t[1])
local now = sec * 1000 + math.floor(tonumber(t[2]) / 1000)
local minute, day = math.floor(sec / 60), math.floor(sec / 86400)
local toNextDay = 86400 - sec % 86400
local f = redis.call('HMGET', key, 'm', 'mc', 'd', 'dc', 'tc')
local mc = (tonumber(f[1]) == minute) and (tonumber(f[2]) or 0) or 0
local sameDay = tonumber(f[3]) == day
local dc = sameDay and (tonumber(f[4]) or 0) or 0
local tc = sameDay and (tonumber(f[5]) or 0) or 0
if tokens > 0 and tc >= tokens then
  return {0, 'tokens', toNextDay}
end
if perMinute > 0 and mc >= perMinute then
  return {0, 'minute', 60 - sec % 60}
end
if perDay > 0 and dc >= perDay then
  return {0, 'day', toNextDay}
end
local open = 0
local all = redis.call('HGETALL', key)
for i = 1, #all, 2 do
  if string.sub(all[i], 1, 2) == 'l:' then
    if tonumber(all[i + 1]) <= now then
      redis.call('HDEL', key, all[i])
    else
      open = open + 1
    end
  end
end
if streams > 0 and open >= streams then
  return {0, 'streams', 5}
end
redis.call('HSET', key, 'm', minute, 'mc', mc + 1, 'd', day, 'dc', dc + 1, 'tc', tc, 'l:' .. lease, now + ttl)
redis.call('EXPIRE', key, 172800)
return {1, '', 0}
)lua";

// KEYS[1]: the global hash: s (second), c (its count). ARGV[1]: requests per
// second. The second counted in (to take it back), or 0 when refused.
const std::string GlobalScript = R"lua(
local sec = tonumber(redis.call('TIME')[1])
local f = redis.call('HMGET', KEYS[1], 's', 'c')
local c = (tonumber(f[1]) == sec) and (tonumber(f[2]) or 0) or 0
if c >= tonumber(ARGV[1]) then
  return 0
end
redis.call('HSET', KEYS[1], 's', sec, 'c', c + 1)
redis.call('EXPIRE', KEYS[1], 2)
return sec
)lua";

// KEYS[1]: the global hash. ARGV[1]: the second a refused request was
// counted in: taken back, so that only admitted requests count.
const std::string RefundScript = R"lua(
if tonumber(redis.call('HGET', KEYS[1], 's')) == tonumber(ARGV[1]) then
  redis.call('HINCRBY', KEYS[1], 'c', -1)
end
return 1
)lua";

// KEYS[1]: the client's hash. ARGV: lease name, lease time in ms.
const std::string RenewScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local field = 'l:' .. ARGV[1]
if redis.call('HEXISTS', KEYS[1], field) == 1 then
  redis.call('HSET', KEYS[1], field, now + tonumber(ARGV[2]))
end
return 1
)lua";

// KEYS[1]: the client's hash. ARGV[1]: output tokens of a finished answer.
const std::string TokensScript = R"lua(
local day = math.floor(tonumber(redis.call('TIME')[1]) / 86400)
if tonumber(redis.call('HGET', KEYS[1], 'd')) == day then
  redis.call('HINCRBY', KEYS[1], 'tc', tonumber(ARGV[1]))
else
  redis.call('HSET', KEYS[1], 'd', day, 'dc', 0, 'tc', tonumber(ARGV[1]))
end
redis.call('EXPIRE', KEYS[1], 172800)
return 1
)lua";

// KEYS[1]: the client's hash. ARGV[1]: output tokens of a finished answer
// (0: none), ARGV[2]: its lease, released.
const std::string FinishScript = R"lua(
local tokens = tonumber(ARGV[1])
if tokens > 0 then
  local day = math.floor(tonumber(redis.call('TIME')[1]) / 86400)
  if tonumber(redis.call('HGET', KEYS[1], 'd')) == day then
    redis.call('HINCRBY', KEYS[1], 'tc', tokens)
  else
    redis.call('HSET', KEYS[1], 'd', day, 'dc', 0, 'tc', tokens)
  end
  redis.call('EXPIRE', KEYS[1], 172800)
end
redis.call('HDEL', KEYS[1], 'l:' .. ARGV[2])
return 1
)lua";

const std::string AdmitSha = sha1Hex(AdmitScript);
const std::string FinishSha = sha1Hex(FinishScript);
const std::string GlobalSha = sha1Hex(GlobalScript);
const std::string RefundSha = sha1Hex(RefundScript);
const std::string RenewSha = sha1Hex(RenewScript);
const std::string TokensSha = sha1Hex(TokensScript);

// Wall-clock time, because the minute and day windows are cut from the Unix epoch and a steady
// clock has no such boundaries. The scripts use the time of Redis instead, so that instances with
// differing clocks agree on the window.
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
    // Rounds down but keeps at least 1: 60 over 4 instances gives 15, while 2 over 4 would give 0,
    // which means no limit at all.
    return std::max<int64_t>(1, value / instances);
}

} // namespace

// ---------------------------------------------------------------------------

LocalLimits::LocalLimits(const Config::Limits &limits, int instanceCount)
    : m_limits(limits)
{
    // leaseTtl keeps its full value: it is a duration, not an amount to be split.
    m_limits.requestsPerMinute = share(limits.requestsPerMinute, instanceCount);
    m_limits.requestsPerDay = share(limits.requestsPerDay, instanceCount);
    m_limits.openStreams = share(limits.openStreams, instanceCount);
    m_limits.globalRequestsPerSecond = share(limits.globalRequestsPerSecond, instanceCount);
    m_limits.outputTokensPerDay = share(limits.outputTokensPerDay, instanceCount);
}

// The in-memory twin of the admission scripts, with the same reasons and waiting times. It runs
// without suspending on the service's one thread, so no other request can slip in between the
// tests and the counting.
Admission LocalLimits::admit(const std::string &client, const std::string &lease, int64_t now)
{
    const int64_t sec = now / 1000;
    // Days are UTC. At second 90061, which is day 1 and minute 1501, 82739 seconds remain to the
    // next day and 59 to the next minute.
    const int64_t toNextDay = 86400 - sec % 86400;
    Admission refused;
    // Fixed windows: a new second starts from zero, without looking back at the one before.
    if (m_second != sec) {
        m_second = sec;
        m_secondCount = 0;
    }
    // Comes before the client lookup, so a global refusal adds no entry to m_clients.
    if (m_limits.globalRequestsPerSecond > 0 && m_secondCount >= m_limits.globalRequestsPerSecond)
        return {false, "global", 1, {}, false};

    Client &c = m_clients[client];
    if (c.minute != sec / 60) {
        c.minute = sec / 60;
        c.minuteCount = 0;
    }
    // The token count belongs to the day as well and has to be cleared together with dayCount.
    if (c.day != sec / 86400) {
        c.day = sec / 86400;
        c.dayCount = 0;
        c.tokens = 0;
    }
    // Expired leases go first, so a stream that ended without a release stops taking a slot once
    // its time is up.
    std::erase_if(c.leases, [now](const auto &entry) { return entry.second <= now; });
    // Tokens are known after an answer ends, so this tests what was already spent; the answer that
    // crosses the limit is still delivered in full.
    if (m_limits.outputTokensPerDay > 0 && c.tokens >= m_limits.outputTokensPerDay)
        return {false, "tokens", static_cast<int>(toNextDay), {}, false};
    if (m_limits.requestsPerMinute > 0 && c.minuteCount >= m_limits.requestsPerMinute)
        return {false, "minute", static_cast<int>(60 - sec % 60), {}, false};
    if (m_limits.requestsPerDay > 0 && c.dayCount >= m_limits.requestsPerDay)
        return {false, "day", static_cast<int>(toNextDay), {}, false};
    // No window tells when a stream will end, so the client gets a fixed wait of 5 seconds.
    if (m_limits.openStreams > 0 && static_cast<int64_t>(c.leases.size()) >= m_limits.openStreams)
        return {false, "streams", 5, {}, false};
    // Counting starts after the last test, so a refused request uses up nothing and retries do not
    // prolong a refusal.
    ++m_secondCount;
    ++c.minuteCount;
    ++c.dayCount;
    c.leases[lease] = now + m_limits.leaseTtl.count();
    // The final false marks the lease as local, which renew() and release() go by later.
    return {true, {}, 0, lease, false};
}

void LocalLimits::renew(const std::string &client, const std::string &lease, int64_t now)
{
    auto c = m_clients.find(client);
    if (c == m_clients.end())
        return;
    // A lease that is gone is not created again, as with XX in the Redis script; otherwise a late
    // renewal could bring back a released stream.
    if (auto l = c->second.leases.find(lease); l != c->second.leases.end())
        l->second = now + m_limits.leaseTtl.count();
}

void LocalLimits::release(const std::string &client, const std::string &lease)
{
    if (auto c = m_clients.find(client); c != m_clients.end())
        c->second.leases.erase(lease);
}

// Can meet a client without an entry, when the request was admitted by Redis and Redis failed
// before the answer ended. Tokens count for the day on which they are reported, even if the
// request began the day before.
void LocalLimits::addOutputTokens(const std::string &client, int64_t tokens, int64_t now)
{
    Client &c = m_clients[client];
    // The same day change as in admit(). Without it, the next admit() would see an old day and
    // clear the tokens just added.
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
        // A client seen today is kept even when idle, because its daily counts still matter; it
        // goes after the UTC day changes, once its leases are over.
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
    // Leases of several instances meet in one sorted set per client. Without a random prefix, two
    // instances would both name a lease ":1", and the second would overwrite the first and hide a
    // stream.
    std::random_device random;
    m_instance = std::to_string(random()) + std::to_string(random());
}

Limiter::~Limiter() = default;

void Limiter::start()
{
    // The detached coroutine keeps using this object, so the Limiter must outlive it: call stop()
    // and let the loop finish before destroying it.
    net::co_spawn(m_executor, watch(), net::detached);
}

void Limiter::stop()
{
    // For good: whatever still comes (a stream cut at the end of the grace
    // time) is counted here, and no new Redis connection keeps the loop alive.
    m_stopped = true;
    m_usingRedis = false;
    m_timer.cancel();
    m_redis.close();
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

// Shared by the loop and by failing requests. Each failure is counted, but the warning appears
// once per outage: the flag it sets is cleared in watch() when Redis is back.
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

bool Limiter::failed(const RedisResult &r)
{
    if (r.cancelled)
        return true;
    if (!r && !r.node.empty()) {
        // Another node than the configured one: only its slots are away.
        if (m_downNodes.insert(r.node).second) {
            m_metrics.redisError();
            logEvent("warning", "Redis node " + r.node + " is unreachable (" + r.failure +
                                    "): local limits for the clients whose counters it holds");
        }
        return true;
    }
    redisFailed(r ? r.reply->text : r.failure);
    return true;
}

void Limiter::answered(const RedisResult &r)
{
    if (!r.node.empty() && m_downNodes.erase(r.node) > 0)
        logEvent("info", "Redis node " + r.node + " answers again");
}

std::string Limiter::clientKey(const std::string &client) const
{
    // Redis Cluster hashes just the part in braces, so the minute, day, token and stream keys
    // built on this base share a slot and one script may touch them all. Client "ab" gives the
    // prefix followed by "{c:ab}".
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
    const std::string globalKey = m_config.redis.keyPrefix + "{global}";
    int64_t countedIn = 0; // the second of the global ceiling this request took
    if (l.globalRequestsPerSecond > 0) {
        std::vector<std::string> keys{globalKey};
        std::vector<std::string> args{std::to_string(l.globalRequestsPerSecond)};
        RedisResult g = co_await m_redis.eval(GlobalScript, GlobalSha, std::move(keys), std::move(args));
        if (!g || g.reply->type != RedisReply::Type::Integer) {
            failed(g);
            co_return std::nullopt;
        }
        answered(g);
        if (g.reply->integer == 0)
            co_return Admission{false, "global", 1, {}, true};
        countedIn = g.reply->integer;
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
        failed(r);
        co_return std::nullopt;
    }
    answered(r);
    const auto &e = r.reply->elements;
    if (e[0].integer == 1)
        co_return Admission{true, {}, 0, lease, true};
    Admission refused{false, e[1].text, static_cast<int>(e[2].integer), {}, true};
    if (countedIn > 0) {
        std::vector<std::string> refundKeys{globalKey};
        std::vector<std::string> refundArgs{std::to_string(countedIn)};
        RedisResult back =
            co_await m_redis.eval(RefundScript, RefundSha, std::move(refundKeys), std::move(refundArgs));
        if (!back)
            failed(back);
    }
    co_return refused;
}

net::awaitable<Admission> Limiter::admit(const std::string &client)
{
    const std::string lease = nextLease();
    if (m_usingRedis && !m_stopped) {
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
    if (!m_usingRedis || m_stopped)
        co_return; // it expires in Redis; Redis is away anyway
    std::vector<std::string> keys{clientKey(client)};
    std::vector<std::string> args{admission.lease, std::to_string(m_config.limits.leaseTtl.count())};
    RedisResult r = co_await m_redis.eval(RenewScript, RenewSha, std::move(keys), std::move(args));
    if (!r)
        failed(r);
}

net::awaitable<void> Limiter::release(const std::string &client, const Admission &admission)
{
    if (!admission.shared) {
        m_local.release(client, admission.lease);
        co_return;
    }
    if (!m_usingRedis || m_stopped)
        co_return; // it expires in Redis
    const std::string key = clientKey(client);
    std::vector<std::string> hdel{"HDEL", key, "l:" + admission.lease};
    RedisResult r = co_await m_redis.command(key, std::move(hdel));
    if (!r)
        failed(r);
}

net::awaitable<void> Limiter::finish(const std::string &client, const Admission &admission, int64_t tokens)
{
    if (!admission.shared || !m_usingRedis || m_stopped) {
        co_await release(client, admission);
        co_await addOutputTokens(client, tokens);
        co_return;
    }
    std::vector<std::string> keys{clientKey(client)};
    std::vector<std::string> args{std::to_string(std::max<int64_t>(0, tokens)), admission.lease};
    RedisResult r = co_await m_redis.eval(FinishScript, FinishSha, std::move(keys), std::move(args));
    if (r) {
        answered(r);
        co_return;
    }
    failed(r);
    // The lease expires in Redis; the tokens are counted here meanwhile.
    if (!r.cancelled && tokens > 0)
        m_local.addOutputTokens(client, tokens, nowMs());
}

net::awaitable<void> Limiter::addOutputTokens(const std::string &client, int64_t tokens)
{
    if (tokens <= 0)
        co_return;
    if (m_usingRedis && !m_stopped) {
        std::vector<std::string> keys{clientKey(client)};
        std::vector<std::string> args{std::to_string(tokens)};
        RedisResult r = co_await m_redis.eval(TokensScript, TokensSha, std::move(keys), std::move(args));
        if (r) {
            answered(r);
            co_return;
        }
        failed(r);
        if (r.cancelled)
            co_return;
    }
    m_local.addOutputTokens(client, tokens, nowMs());
}

} // namespace tomely
