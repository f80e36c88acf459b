/*
 * Checks one entry of the allowed-origin list against the exact text a browser puts in an Origin
 * header. origin_entry_problem works from the outside in: empty or control characters, "null", the
 * scheme, then path, query, fragment and user information. It then splits host from port and hands
 * them to host_problem and port_problem. browser_ipv6_text gives the serialised form that a
 * bracketed host must equal byte for byte. The first problem found is returned as a readable
 * reason, and no value means the entry is in browser form.
 */
#include "runtime/web_origin.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/ipv6_address.h"
#include "runtime/ascii_case.h"
#include "runtime/endpoint_url.h"

namespace nurvo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The URL standard's "ends in a number": a host whose last label (one empty label after a
// final dot aside) is all digits, or "0x" followed by hex digits only, is read by browsers as
// an IPv4 address and written back in dotted decimal without leading zeros ("127.1" arrives
// as "127.0.0.1"); "0xg" is a name like any other.
bool ends_in_a_number(std::string_view host) {
    // The trailing dot goes first, so "127.0.0.1." is judged by its label "1".
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole host is the last label.
    const std::string_view last = host.substr(host.rfind('.') + 1);
    if (all_digits(last)) return true;
    // A bare "0x" passes, since all_of over an empty range is true, and so counts as a number.
    if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
    return std::all_of(last.begin() + 2, last.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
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
        // The caller cuts host right after the closing bracket, so the last character is ']' and
        // this strips both brackets.
        const std::string_view address = host.substr(1, host.size() - 2);
        const auto bytes = platform::read_ipv6_address(address);
        if (!bytes) return "the brackets hold no IPv6 address";
        const std::string browser_form = browser_ipv6_text(*bytes);
        if (address == browser_form) return std::nullopt;
        // Differing only in letter case gets its own message, such as "[::FFFF]" against "::ffff".
        if (to_lower_ascii(address) == browser_form) {
            return "the IPv6 address must be written in lower case, as browsers send it: [" +
                   browser_form + "]";
        }
        return "browsers send this IPv6 address as [" + browser_form +
               "] (hex without leading zeros, the first longest run of zeros as ::, no dotted "
               "IPv4 part)";
    }
    // The first offending character decides the message, so "Bad host" reports upper case, not the
    // space.
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return "browsers send a host with non-ASCII letters in its xn-- form";
        if (c >= 'A' && c <= 'Z') return "the host must be written in lower case";
        if (c == '*') return "wildcards are not supported: list each origin by itself";
        if (!std::isalnum(byte) && c != '-' && c != '.' && c != '_') {
            return "the host holds characters that no host name has";
        }
    }
    // Names such as "example.com" pass here. Only a host whose last label is numeric must be plain
    // dotted IPv4.
    if (ends_in_a_number(host) && !is_plain_dotted_ipv4(host)) {
        return "browsers write an IPv4 address as four numbers without leading zeros, such as "
               "127.0.0.1";
    }
    return std::nullopt;
}

std::optional<std::string> port_problem(std::string_view scheme, std::string_view port) {
    if (!all_digits(port) || port.size() > 5) return "the port must be a number from 1 to 65535";
    // "0" is out of range, while "080" is refused for its leading zero.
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

std::string browser_ipv6_text(const std::array<std::uint8_t, 16>& address) {
    std::array<unsigned, 8> pieces{};
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Each 16-bit piece is the big-endian value of a byte pair.
        pieces[i] = static_cast<unsigned>(address[2 * i]) << 8 | address[2 * i + 1];
    }
    // The first longest run of two or more zero pieces becomes "::".
    size_t run_start = pieces.size();
    // Starting at 1 means a run must be at least two pieces long, and the strict > keeps the first
    // of equal runs. For example, 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
    size_t run_length = 1;
    for (size_t i = 0; i < pieces.size();) {
        size_t end = i;
        while (end < pieces.size() && pieces[end] == 0) ++end;
        if (end - i > run_length) {
            run_start = i;
            run_length = end - i;
        }
        // Moves one step past a non-zero piece, or jumps past the whole zero run.
        i = end == i ? i + 1 : end;
    }
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == run_start) {
            // At the start nothing precedes the run, so "::" is written. Elsewhere the previous
            // piece already added ':', so one more ':' makes "::". A run reaching the end gives
            // "1::", and all zeros give "::".
            text += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        // Four characters hold up to "ffff". to_chars writes lower-case hex without leading zeros.
        char hex[4];
        const auto written = std::to_chars(hex, hex + sizeof hex, pieces[i], 16);
        text.append(hex, written.ptr);
        if (i + 1 < pieces.size()) text += ':';
    }
    return text;
}

std::optional<std::string> origin_entry_problem(std::string_view entry) {
    if (entry.empty()) return "it is empty";
    // The lambda takes unsigned char, so bytes of 0x80 and above are not control characters here
    // and reach host_problem instead.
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
    // A bracketed host may contain colons, so its port is looked for only after ']'.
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
    // The host is judged before the port, so an entry with both faults reports the host.
    if (auto problem = host_problem(host)) return problem;
    if (port) return port_problem(scheme, *port);
    return std::nullopt;
}

}  // namespace nurvo
