#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// The parts of an absolute http(s) URL that the agent checks.
struct EndpointUrl {
    std::string scheme;  // lower case: "http" or "https"
    std::string host;    // lower case, without the brackets of an IPv6 literal
};

/// Splits `url` into scheme and host; no value when it is not an absolute http(s) URL with a
/// host (user information is refused, since it would hide the real host from a reader).
std::optional<EndpointUrl> parse_endpoint_url(std::string_view url);

/// True for 127.0.0.0/8, ::1 and localhost.
bool is_loopback_host(std::string_view host);

/// An endpoint must use https; plain http is accepted only for loopback stand-ins.
bool is_acceptable_endpoint(std::string_view url);

/// True for dotted-decimal IPv4 text such as "8.8.8.8".
bool is_ipv4_address(std::string_view text);

}  // namespace nurvo
