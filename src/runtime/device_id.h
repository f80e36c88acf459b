#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace nurvo {

/// "device_" and the 48-bit node number in decimal (00-00-5E-00-53-01 -> device_1577079553).
std::string format_device_id(std::uint64_t node);

/// A random 48-bit node with the multicast bit (least significant bit of the first octet)
/// set, for a computer without a hardware address.
std::uint64_t random_multicast_node();

/// DEVICE_ID from the system's node number, or from a random one when there is none.
std::string compute_device_id(std::optional<std::uint64_t> system_node);

}  // namespace nurvo
