#pragma once
#include <cstdint>
#include <optional>

namespace nurvo::platform {

/// The 48-bit node of the operating system's time-based (RFC 4122 version 1) identifiers,
/// first octet most significant: a network adapter's hardware address. No value when the
/// system has none to offer.
std::optional<std::uint64_t> get_time_uuid_node();

}  // namespace nurvo::platform
