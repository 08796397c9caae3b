#pragma once

#include "exchange.h"

#include <boost/asio/awaitable.hpp>

namespace tomely {

// Answers one request whose head has been read: the model paths, health,
// metrics, and a refusal for anything else.
net::awaitable<void> route(Exchange &exchange, http::request_parser<http::string_body> &parser);

} // namespace tomely
