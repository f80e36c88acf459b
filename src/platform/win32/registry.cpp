/*
 * Counts the values held directly under a registry key in the current-user or local-machine hive.
 * It gives no value when the name does not convert, the key does not open, or the query fails.
 */
#include "platform/registry.h"

#include <string>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace nurvo::platform {

std::optional<unsigned long> count_registry_values(RegistryHive hive, std::string_view sub_key) {
    const HKEY root = hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    std::wstring wide_sub_key;
    try {
        wide_sub_key = utf8_to_wide(sub_key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    HKEY opened = nullptr;
    const LSTATUS open_status =
        RegOpenKeyExW(root, wide_sub_key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened);
    // The handle is taken only on success, so a failed open leaves the key empty.
    UniqueKey key(open_status == ERROR_SUCCESS ? opened : nullptr);
    if (!key) return std::nullopt;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return values;
}

}  // namespace nurvo::platform
