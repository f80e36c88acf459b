#include "runtime/web_origin.h"

#include <algorithm>
#include <cctype>

#include "runtime/ascii_case.h"
#include "runtime/endpoint_url.h"

namespace nurvo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A host whose last label is a number is read by browsers as an IPv4 address and written
// back in dotted decimal without leading zeros: "127.1" arrives as "127.0.0.1".
bool looks_numeric(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const std::string_view last = host.substr(host.rfind('.') + 1);
    return all_digits(last) || last.substr(0, 2) == "0x";
}

bool is_plain_dotted_ipv4(std::string_view host) {
    if (!is_ipv4_address(host)) return false;
    for (size_t start = 0; start < host.size();) {
        const size_t end = std::min(host.find('.', start), host.size());
        if (end - start > 1 && host[start] == '0') return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> host_problem(std::string_view host) {
    if (host.empty()) return "it has no host";
    if (host.front() == '[') {
        const std::string_view address = host.substr(1, host.size() - 2);
        for (const char c : address) {
            if (c >= 'A' && c <= 'F')
                return std::string("the IPv6 address must be written in lower case");
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return std::string("the brackets hold no IPv6 address");
            }
        }
        return address.empty() ? std::optional<std::string>("the brackets hold no IPv6 address")
                               : std::nullopt;
    }
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return "browsers send a host with non-ASCII letters in its xn-- form";
        if (c >= 'A' && c <= 'Z') return "the host must be written in lower case";
        if (c == '*') return "wildcards are not supported: list each origin by itself";
        if (!std::isalnum(byte) && c != '-' && c != '.' && c != '_') {
            return "the host holds characters that no host name has";
        }
    }
    if (looks_numeric(host) && !is_plain_dotted_ipv4(host)) {
        return "browsers write an IPv4 address as four numbers without leading zeros, such as "
               "127.0.0.1";
    }
    return std::nullopt;
}

std::optional<std::string> port_problem(std::string_view scheme, std::string_view port) {
    if (!all_digits(port) || port.size() > 5) return "the port must be a number from 1 to 65535";
    if (port.front() == '0') {
        return port.size() == 1 ? "the port must be a number from 1 to 65535"
                                : "browsers write the port without leading zeros";
    }
    int value = 0;
    for (const char c : port) value = value * 10 + (c - '0');
    if (value > 65535) return "the port must be a number from 1 to 65535";
    if ((scheme == "http" && value == 80) || (scheme == "https" && value == 443)) {
        return "browsers leave out the default port " + std::string(port) + " of " +
               std::string(scheme);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> origin_entry_problem(std::string_view entry) {
    if (entry.empty()) return "it is empty";
    if (std::any_of(entry.begin(), entry.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
        return "it holds a space or a control character";
    }
    if (entry == "null") {
        return "\"null\" is the origin of sandboxed pages and local files and cannot be granted";
    }
    const auto scheme_end = entry.find("://");
    if (scheme_end == std::string_view::npos) {
        return "it has no scheme: write https://host or http://host";
    }
    const std::string_view scheme = entry.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") {
        const std::string lower = to_lower_ascii(scheme);
        if (lower == "http" || lower == "https") return "the scheme must be written in lower case";
        return "the scheme must be http or https";
    }

    std::string_view authority = entry.substr(scheme_end + 3);
    if (const auto end = authority.find_first_of("/?#"); end != std::string_view::npos) {
        switch (authority[end]) {
            case '?':
                return "it has a query, which browsers never send";
            case '#':
                return "it has a fragment, which browsers never send";
            default:
                return end + 1 == authority.size()
                           ? "it ends with a slash, which browsers never send"
                           : "it has a path, which browsers never send";
        }
    }
    if (authority.find('@') != std::string_view::npos) {
        return "it has user information (name@), which browsers never send";
    }

    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return "the IPv6 address lacks its closing bracket";
        const std::string_view after = host.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "only a port may follow the IPv6 address";
            port = after.substr(1);
        }
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (auto problem = host_problem(host)) return problem;
    if (port) return port_problem(scheme, *port);
    return std::nullopt;
}

}  // namespace nurvo
