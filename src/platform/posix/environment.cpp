/*
 * Reads a variable with std::getenv and copies its value into a string; a null pointer means the
 * variable is unset.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace nurvo::platform {

std::optional<std::string> get_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace nurvo::platform
