/*
 * Records first-byte times in a histogram and renders all the counters in Prometheus' text format.
 * The mutex is held for the whole rendering, so the histogram's buckets, sum and count agree with
 * each other. The atomics are read one by one while other threads may still raise them, so they
 * can be slightly newer than the rest.
 */
#include "metrics.h"

#include <sstream>

namespace tomely {

void Metrics::firstByte(double seconds)
{
    std::lock_guard lock(m_mutex);
    // Buckets are cumulative, so there is no break: 0.3 s raises the seven from 0.5 up to 60. A
    // time over 60 s raises none of them and shows only in the count.
    for (std::size_t i = 0; i < Buckets.size(); ++i)
        if (seconds <= Buckets[i])
            ++m_firstByteBuckets[i];
    ++m_firstByteCount;
    m_firstByteSum += seconds;
}

std::string Metrics::text() const
{
    std::lock_guard lock(m_mutex);
    std::ostringstream out;
    out << "# HELP tomely_requests_total Requests by endpoint and outcome.\n"
           "# TYPE tomely_requests_total counter\n";
    // Labels are written unescaped, so the names counted must hold no quote, backslash or newline.
    for (const auto &[key, n] : m_requests)
        out << "tomely_requests_total{endpoint=\"" << key.first << "\",outcome=\"" << key.second << "\"} "
            << n << "\n";
    // openStreams() reads an atomic and takes no lock, so calling it with the mutex held cannot
    // deadlock.
    out << "# HELP tomely_open_streams Answers being streamed now.\n"
           "# TYPE tomely_open_streams gauge\n"
           "tomely_open_streams "
        << openStreams() << "\n";
    out << "# HELP tomely_streamed_bytes_total Bytes of answers passed to clients.\n"
           "# TYPE tomely_streamed_bytes_total counter\n"
           "tomely_streamed_bytes_total "
        << m_bytes.load() << "\n";
    out << "# HELP tomely_upstream_first_byte_seconds Time from sending a request upstream to its answer's "
           "head.\n"
           "# TYPE tomely_upstream_first_byte_seconds histogram\n";
    for (std::size_t i = 0; i < Buckets.size(); ++i)
        out << "tomely_upstream_first_byte_seconds_bucket{le=\"" << Buckets[i] << "\"} "
            << m_firstByteBuckets[i] << "\n";
    // The +Inf bucket holds every observation, so it repeats the count.
    out << "tomely_upstream_first_byte_seconds_bucket{le=\"+Inf\"} " << m_firstByteCount << "\n"
        << "tomely_upstream_first_byte_seconds_sum " << m_firstByteSum << "\n"
        << "tomely_upstream_first_byte_seconds_count " << m_firstByteCount << "\n";
    out << "# HELP tomely_rate_limited_total Requests refused by a limit.\n"
           "# TYPE tomely_rate_limited_total counter\n";
    for (const auto &[reason, n] : m_rateLimited)
        out << "tomely_rate_limited_total{limit=\"" << reason << "\"} " << n << "\n";
    out << "# HELP tomely_redis_errors_total Redis commands that failed or timed out.\n"
           "# TYPE tomely_redis_errors_total counter\n"
           "tomely_redis_errors_total "
        << m_redisErrors.load() << "\n";
    out << "# HELP tomely_local_limits 1 while Redis is unreachable and this instance limits on its own.\n"
           "# TYPE tomely_local_limits gauge\n"
           "tomely_local_limits "
        << (m_localLimits.load() ? 1 : 0) << "\n";
    return out.str();
}

} // namespace tomely
