#pragma once

#include "exchange.h"
#include "ratelimiter.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace tomely {

// Passes one admitted model request to the API and its answer back, piece by
// piece, while watching the client: if it goes away, the API request is
// closed. Returns the answer's output tokens, to be counted for the client
// (from its usage, or estimated when it ended without one).
net::awaitable<int64_t> relay(Exchange &exchange, const std::string &client, const Admission &admission,
                              std::string requestBody);

} // namespace tomely
