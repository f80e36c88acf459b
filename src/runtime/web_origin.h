#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// Why `entry` cannot match an Origin header as browsers send it: scheme "http" or "https",
/// a lower-case host (an IPv4 address in plain dotted decimal, an IPv6 address in brackets in
/// the form browser_ipv6_text gives),
/// and a port only where it is not the scheme's default; no user information, path, trailing
/// slash, query or fragment. No value when it is such an origin. The origin list is compared
/// byte for byte, so an entry in any other form silently refuses every request of its page.
std::optional<std::string> origin_entry_problem(std::string_view entry);

/// An IPv6 address as browsers write it in an origin (the URL standard's serialisation, which
/// follows RFC 5952 except that it never writes an embedded IPv4 address): lower-case hex
/// pieces without leading zeros, the first longest run of two or more zero pieces as "::".
std::string browser_ipv6_text(const std::array<std::uint8_t, 16>& address);

}  // namespace nurvo
