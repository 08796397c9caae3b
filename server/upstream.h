#pragma once

#include "config.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tomely {

struct UpstreamFailure
{
    enum class Kind { Connect, FirstByteTimeout, IdleTimeout, Broken, Garbage, Cancelled };
    Kind kind = Kind::Broken;
    std::string message; // for the app: never holds the key
};

struct UpstreamPiece
{
    std::size_t size = 0; // bytes placed in the caller's buffer
    bool done = false;    // the answer ended cleanly
    std::optional<UpstreamFailure> failure;
};

class UpstreamPool;

// One request to the model API, from its answer's head to the end of its body.
// Destroying it returns the connection to the pool only when the body was
// read to its end; otherwise the connection is closed.
class UpstreamCall
{
public:
    ~UpstreamCall();
    int status() const { return m_status; }
    const std::string &contentType() const { return m_contentType; }
    const std::string &requestId() const { return m_requestId; }
    const std::string &retryAfter() const { return m_retryAfter; }
    std::chrono::steady_clock::duration firstByte() const { return m_firstByte; }

    // Connects (or reuses a pooled connection), sends the request and waits
    // for the head of the answer within the first-byte timeout.
    boost::asio::awaitable<std::optional<UpstreamFailure>> begin(const std::string &path, std::string body);
    // The next piece of the body as soon as any arrives: everything already
    // received, up to size bytes. The idle timeout is kept by the caller's
    // watchdog (no timer per read): readDeadline() says until when the read
    // under way may wait, expire() ends it as timed out.
    boost::asio::awaitable<UpstreamPiece> read(char *data, std::size_t size);
    std::chrono::steady_clock::time_point readDeadline() const;
    // The whole rest of the body must have arrived by then (an error answer).
    void limitBodyUntil(std::chrono::steady_clock::time_point deadline);
    void expire();
    std::chrono::steady_clock::duration idleTimeout() const;
    // Closes the connection now, whatever step is under way: the API stops.
    void cancel();

    struct State;

private:
    friend class Upstream;
    UpstreamCall();
    std::shared_ptr<UpstreamPool> m_pool;
    std::unique_ptr<State> m_state;
    int m_status = 0;
    std::string m_contentType;
    std::string m_requestId;
    std::string m_retryAfter;
    std::chrono::steady_clock::duration m_firstByte{};
};

// The model API: plain HTTP (local servers) or HTTPS with verified
// certificates, with a pool of idle connections for reuse.
class Upstream
{
public:
    Upstream(boost::asio::any_io_executor executor, const Config &config);
    ~Upstream();

    // Empty when the address is usable, else why not.
    const std::string &problem() const { return m_problem; }

    std::unique_ptr<UpstreamCall> call();

private:
    boost::asio::any_io_executor m_executor;
    std::shared_ptr<UpstreamPool> m_pool;
    std::string m_problem;
};

} // namespace tomely
