#include "platform/node_number.h"

#include "platform/windows_headers.h"

#include <rpc.h>

namespace nurvo::platform {

std::optional<std::uint64_t> get_time_uuid_node() {
    UUID id{};
    // RPC_S_UUID_LOCAL_ONLY means Windows found no adapter address and made one up.
    if (UuidCreateSequential(&id) != RPC_S_OK) return std::nullopt;
    std::uint64_t node = 0;
    for (int i = 2; i < 8; ++i) node = (node << 8) | id.Data4[i];
    return node;
}

}  // namespace nurvo::platform
