/*
 * Builds the DEVICE_ID text from a 48-bit node number: the system's node when one is given,
 * otherwise a random node with bit 40 set.
 */
#include "runtime/device_id.h"

#include <random>

#include "runtime/number_text.h"

namespace nurvo {

namespace {
constexpr std::uint64_t NODE_MASK = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t MULTICAST_BIT = std::uint64_t{1} << 40;
}  // namespace

std::string format_device_id(std::uint64_t node) {
    // The mask drops bits above 47, so the cast to int64 is never negative: (1 << 48) | 5 gives
    // "device_5".
    return "device_" + number_text(static_cast<std::int64_t>(node & NODE_MASK));
}

std::uint64_t random_multicast_node() {
    std::random_device source;
    std::uniform_int_distribution<std::uint64_t> draw(0, NODE_MASK);
    return draw(source) | MULTICAST_BIT;
}

std::string compute_device_id(std::optional<std::uint64_t> system_node) {
    return format_device_id(system_node ? *system_node : random_multicast_node());
}

}  // namespace nurvo
