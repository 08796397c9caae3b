/*
 * Keeps running totals in memory for one process; callers report what happened and text() reads it
 * all at scrape time. Totals start at zero with the process, while the open streams and the
 * local-limits flag follow the current state and can go down again.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace tomely {

// The service's counters, read by GET /metrics. The service runs on one
// thread, so plain integers do.
class Metrics
{
public:
    void request(const std::string &endpoint, const std::string &outcome)
    {
        // The first use of a pair creates its counter at zero, so a series is absent from the
        // output until it has happened once.
        ++m_requests[{endpoint, outcome}];
    }
    void rateLimited(const std::string &reason) { ++m_rateLimited[reason]; }
    void streamOpened() { ++m_openStreams; }
    // Must be called exactly once for each streamOpened(), on failure paths too, or the gauge
    // drifts for the rest of the process.
    void streamClosed() { --m_openStreams; }
    void bytesStreamed(uint64_t n) { m_bytes += n; }
    void firstByte(double seconds);
    void redisError() { ++m_redisErrors; }
    void setLocalLimits(bool local) { m_localLimits = local; }

    int64_t openStreams() const { return m_openStreams; }
    std::string text() const;

private:
    // Upper bounds in seconds. Keep them ascending; the array of counts takes its size from this
    // one.
    static constexpr std::array<double, 10> Buckets{0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60};
    std::map<std::pair<std::string, std::string>, uint64_t> m_requests;
    std::map<std::string, uint64_t> m_rateLimited;
    int64_t m_openStreams = 0;
    uint64_t m_bytes = 0;
    std::array<uint64_t, Buckets.size()> m_firstByteBuckets{};
    uint64_t m_firstByteCount = 0;
    double m_firstByteSum = 0;
    uint64_t m_redisErrors = 0;
    bool m_localLimits = false;
};

} // namespace tomely
