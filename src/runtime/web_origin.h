#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// Why `entry` cannot match an Origin header as browsers send it: scheme "http" or "https",
/// a lower-case host (an IPv4 address in plain dotted decimal, an IPv6 address in brackets),
/// and a port only where it is not the scheme's default; no user information, path, trailing
/// slash, query or fragment. No value when it is such an origin. The origin list is compared
/// byte for byte, so an entry in any other form silently refuses every request of its page.
std::optional<std::string> origin_entry_problem(std::string_view entry);

}  // namespace nurvo
