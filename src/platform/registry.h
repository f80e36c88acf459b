#pragma once
#include <optional>
#include <string_view>

namespace nurvo::platform {

enum class RegistryHive { current_user, local_machine };

/// The number of values that the key `sub_key` of `hive` holds (values of every type;
/// sub-keys do not count), read with the key opened for reading in the registry's 64-bit
/// view and closed again. No value when the key cannot be opened or queried, and always no
/// value on systems without a Windows registry.
std::optional<unsigned long> count_registry_values(RegistryHive hive, std::string_view sub_key);

}  // namespace nurvo::platform
