#include "platform/node_number.h"

#include <uuid/uuid.h>

namespace nurvo::platform {

std::optional<std::uint64_t> get_time_uuid_node() {
    uuid_t id;
    uuid_generate_time(id);
    // Octets 10 to 15 of a version 1 identifier hold the node, first octet most significant.
    std::uint64_t node = 0;
    for (int i = 10; i < 16; ++i) node = (node << 8) | id[i];
    // libuuid itself draws a random node with the multicast bit set when it finds no adapter;
    // that is the same fallback the agent would take, so it is accepted as it is.
    return node;
}

}  // namespace nurvo::platform
