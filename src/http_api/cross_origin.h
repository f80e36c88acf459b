#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http_api/layer.h"

namespace nurvo::http_api {

/// True for the Host values under which the page reaches the agent: 127.0.0.1 and localhost,
/// with or without port 8000. Anything else (a rebound name, say) is refused.
bool is_allowed_host(std::string_view host, unsigned short port);

/// True when `origin` is one of `allowed_origins`, compared exactly and case-sensitively.
bool is_listed_origin(std::string_view origin, const std::vector<std::string>& allowed_origins);

/// The cross-origin layer. Before routing it refuses a request without exactly one Host header
/// (400), under a foreign Host (403), or carrying an Origin that is not listed (403: a simple
/// cross-site POST needs no preflight, and the clean-up, a remote-access launch or a booking
/// must not run for any site the customer happens to visit). It answers preflights itself:
/// granted for listed origins, refused otherwise. On the way out it grants listed origins.
Layer make_cross_origin_layer(std::vector<std::string> allowed_origins, unsigned short port);

/// The private-network layer: sets Access-Control-Allow-Private-Network: true on every answer.
Layer make_private_network_layer();

}  // namespace nurvo::http_api
