#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nurvo::platform {

/// The 16 bytes of an IPv6 address written as text (no brackets, no zone), as the system's
/// inet_pton reads it; no value when it reads no address there. Systems differ in the odd
/// forms they take, so a caller that needs one form compares the text with that form.
std::optional<std::array<std::uint8_t, 16>> read_ipv6_address(std::string_view text);

}  // namespace nurvo::platform
