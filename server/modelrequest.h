#pragma once

#include "exchange.h"

#include <boost/asio/awaitable.hpp>

namespace tomely {

// A POST to one of the model paths: the app's key and identifier, the body,
// the policy and the limits, then the relay.
net::awaitable<void> serveModelRequest(Exchange &exchange, Endpoint endpoint,
                                       http::request_parser<http::string_body> &parser);

// The answer to a request body over the configured limit.
void refuseTooLarge(Exchange &exchange, const Config &config);

} // namespace tomely
