#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"
#include "support/env_override.h"

namespace nurvo::testing {

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    // The process environment block is what GetEnvironmentVariableW reads and what children
    // inherit; unlike _wputenv_s this call can also hold an empty value.
    const std::wstring wide_name = platform::utf8_to_wide(name);
    const std::wstring wide_value = value ? platform::utf8_to_wide(*value) : std::wstring();
    if (!SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr)) {
        throw std::runtime_error("SetEnvironmentVariableW(" + name + ") failed");
    }
}

}  // namespace nurvo::testing
