#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo::platform {

/// The value of an environment variable as UTF-8, or no value when it is unset. On Windows
/// it is read through the wide-character API.
std::optional<std::string> get_environment(std::string_view name);

}  // namespace nurvo::platform
