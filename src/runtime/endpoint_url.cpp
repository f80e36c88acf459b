/*
 * Decides whether an endpoint URL may be used. parse_endpoint_url splits off a lower-cased scheme
 * and host, and refuses user information, whitespace, backslashes and non-numeric ports.
 * is_acceptable_endpoint then lets https through, and lets plain http through only for a loopback
 * host. The IPv4 recognizer is also what lets is_loopback_host accept 127.x addresses.
 */
#include "runtime/endpoint_url.h"

#include <algorithm>
#include <cctype>

#include "runtime/ascii_case.h"

namespace nurvo {
namespace {

}  // namespace

std::optional<EndpointUrl> parse_endpoint_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    EndpointUrl parts;
    parts.scheme = to_lower_ascii(url.substr(0, scheme_end));
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;

    // The authority runs up to the first '/', '?' or '#'. With none of them, authority_end is npos
    // and the whole rest is the authority.
    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (authority.find_first_of(" \t\r\n\\") != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    // An IPv6 literal has colons inside its brackets, so a port may only follow ']'. "[::1]:8080"
    // gives host "::1".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        host = host.substr(1, close - 1);
    } else {
        // Without brackets the first colon starts the port, which must be one or more digits, so
        // "host:" and "host:80a" are both refused.
        const auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view port = host.substr(colon + 1);
            if (port.empty() || !std::all_of(port.begin(), port.end(),
                                             [](unsigned char c) { return std::isdigit(c); })) {
                return std::nullopt;
            }
            host = host.substr(0, colon);
        }
    }
    if (host.empty()) return std::nullopt;
    parts.host = to_lower_ascii(host);
    return parts;
}

bool is_ipv4_address(std::string_view text) {
    int parts = 0;
    while (true) {
        size_t digits = 0;
        int value = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            value = value * 10 + (text[digits] - '0');
            if (++digits > 3) return false;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        text.remove_prefix(digits);
        if (text.empty()) return parts == 4;
        if (text.front() != '.' || parts == 4) return false;
        text.remove_prefix(1);
    }
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    return is_ipv4_address(host) && host.substr(0, 4) == "127.";
}

bool is_acceptable_endpoint(std::string_view url) {
    const auto parts = parse_endpoint_url(url);
    if (!parts) return false;
    return parts->scheme == "https" || is_loopback_host(parts->host);
}

}  // namespace nurvo
