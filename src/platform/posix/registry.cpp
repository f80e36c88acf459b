/*
 * With no Windows registry, every key counts as unreadable.
 */
#include "platform/registry.h"

namespace nurvo::platform {

std::optional<unsigned long> count_registry_values(RegistryHive, std::string_view) {
    return std::nullopt;
}

}  // namespace nurvo::platform
