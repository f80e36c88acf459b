/*
 * Builds the request layers that keep the local API to the loopback host names and to listed web
 * origins, and that add the cross-origin grant headers to answers. The cross-origin layer's
 * inbound half checks Host first, then Origin, and answers preflights itself, so unlisted sites
 * never reach routing. Its outbound half grants only listed origins. Each lambda captures its own
 * copy of the allowed list. The private-network layer has only an outbound half.
 */
#include "http_api/cross_origin.h"

#include <algorithm>

#include <boost/beast/http/field.hpp>

#include "runtime/ascii_case.h"

namespace nurvo::http_api {
namespace http = boost::beast::http;
namespace {

constexpr std::string_view ALLOWED_METHODS = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
// Seconds a browser may cache a granted preflight before asking again.
constexpr std::string_view PREFLIGHT_MAX_AGE = "600";

size_t count_fields(const Request& request, http::field field) {
    const auto range = request.equal_range(field);
    return static_cast<size_t>(std::distance(range.first, range.second));
}

// Only OPTIONS carrying both Origin and Access-Control-Request-Method counts; an OPTIONS with just
// an Origin is checked like any other cross-origin request.
bool is_preflight(const Request& request) {
    return request.method() == http::verb::options && count_fields(request, http::field::origin) &&
           count_fields(request, http::field::access_control_request_method);
}

Response preflight_grant(const Request& request) {
    Response response{http::status::ok, request.version()};
    // Echoes the request's Origin rather than a wildcard; this is reached only for listed origins.
    response.set(http::field::access_control_allow_origin, request[http::field::origin]);
    response.set(http::field::access_control_allow_methods, ALLOWED_METHODS);
    const auto requested_headers = request[http::field::access_control_request_headers];
    // The requested header names are granted verbatim; without them no Allow-Headers line is sent.
    if (!requested_headers.empty()) {
        response.set(http::field::access_control_allow_headers, requested_headers);
    }
    response.set(http::field::access_control_max_age, PREFLIGHT_MAX_AGE);
    response.set(http::field::vary, "Origin");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "OK";
    response.prepare_payload();
    return response;
}

}  // namespace

bool is_allowed_host(std::string_view host, unsigned short port) {
    const std::string value = to_lower_ascii(host);
    const std::string with_port = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost"}) {
        if (value == name || value == std::string(name) + with_port) return true;
    }
    return false;
}

bool is_listed_origin(std::string_view origin, const std::vector<std::string>& allowed_origins) {
    return std::find(allowed_origins.begin(), allowed_origins.end(), origin) !=
           allowed_origins.end();
}

Layer make_cross_origin_layer(std::vector<std::string> allowed_origins, unsigned short port) {
    Layer layer;
    layer.name = "cross-origin";
    layer.on_request = [allowed_origins, port](const Request& request) -> std::optional<Response> {
        // Zero or duplicate Host headers are refused before the value is read, so a second Host
        // cannot slip past the check.
        if (count_fields(request, http::field::host) != 1) {
            return make_detail_response(400, "Exactly one Host header is required");
        }
        if (!is_allowed_host(request[http::field::host], port)) {
            return make_detail_response(403, "Host not allowed");
        }
        const size_t origins = count_fields(request, http::field::origin);
        // Without an Origin the request goes on to routing, with only the Host check applied.
        if (origins == 0) return std::nullopt;
        if (origins > 1) return make_detail_response(400, "More than one Origin header");
        const bool listed = is_listed_origin(request[http::field::origin], allowed_origins);
        if (is_preflight(request)) {
            if (listed) return preflight_grant(request);
            return make_detail_response(403, "Disallowed CORS origin");
        }
        if (!listed) return make_detail_response(403, "Origin not allowed");
        return std::nullopt;
    };
    // Runs on every answer, refusals included, so a listed page can read its error; unlisted or
    // absent origins get no grant.
    layer.on_response = [allowed_origins](const Request& request, Response& response) {
        const auto origin = request[http::field::origin];
        if (origin.empty() || !is_listed_origin(origin, allowed_origins)) return;
        response.set(http::field::access_control_allow_origin, origin);
        response.set(http::field::vary, "Origin");
    };
    return layer;
}

Layer make_private_network_layer() {
    Layer layer;
    layer.name = "private-network";
    layer.on_response = [](const Request&, Response& response) {
        response.set("Access-Control-Allow-Private-Network", "true");
    };
    return layer;
}

}  // namespace nurvo::http_api
