/*
 * Keeps the service's running totals in memory, from process start, for many threads to raise and
 * one call to render as text. Events come in through small counting methods, and text() reads
 * everything back without resetting it.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tomely {

// The service's counters, read by GET /metrics. Every worker thread counts
// here: the per-byte and per-stream counters are atomics, the rest (once per
// request) share a mutex.
class Metrics
{
public:
    void request(const std::string &endpoint, const std::string &outcome)
    {
        std::lock_guard lock(m_mutex);
        // A pair seen for the first time starts at zero, so only combinations that have occurred
        // are listed.
        ++m_requests[{endpoint, outcome}];
    }
    void rateLimited(const std::string &reason)
    {
        std::lock_guard lock(m_mutex);
        ++m_rateLimited[reason];
    }
    // Relaxed order is enough: no other data is published through these numbers. Each opening
    // needs exactly one closing, or the gauge drifts.
    void streamOpened() { m_openStreams.fetch_add(1, std::memory_order_relaxed); }
    void streamClosed() { m_openStreams.fetch_sub(1, std::memory_order_relaxed); }
    void bytesStreamed(uint64_t n) { m_bytes.fetch_add(n, std::memory_order_relaxed); }
    void firstByte(double seconds);
    void redisError() { m_redisErrors.fetch_add(1, std::memory_order_relaxed); }
    void setLocalLimits(bool local) { m_localLimits.store(local, std::memory_order_relaxed); }

    int64_t openStreams() const { return m_openStreams.load(std::memory_order_relaxed); }
    std::string text() const;

private:
    // Upper bounds in seconds, ascending; the array of counts takes its size from here.
    static constexpr std::array<double, 10> Buckets{0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60};
    // Mutable, so that the const text() can lock it.
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, uint64_t> m_requests;
    std::map<std::string, uint64_t> m_rateLimited;
    std::array<uint64_t, Buckets.size()> m_firstByteBuckets{};
    uint64_t m_firstByteCount = 0;
    double m_firstByteSum = 0;
    std::atomic<int64_t> m_openStreams{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_redisErrors{0};
    std::atomic<bool> m_localLimits{false};
};

} // namespace tomely
