#include "support/env_override.h"

#include <stdexcept>

#include "platform/environment.h"

#ifdef _WIN32
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"
#else
#include <cstdlib>
#endif

namespace nurvo::testing {

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The process environment block is what GetEnvironmentVariableW reads; unlike _wputenv_s
    // this call can also hold an empty value.
    const std::wstring wide_name = platform::utf8_to_wide(name);
    const std::wstring wide_value = value ? platform::utf8_to_wide(*value) : std::wstring();
    if (!SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr)) {
        throw std::runtime_error("SetEnvironmentVariableW(" + name + ") failed");
    }
#else
    const int result = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    if (result != 0) throw std::runtime_error("setenv(" + name + ") failed");
#endif
}

EnvironmentOverride::EnvironmentOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(platform::get_environment(name_)) {
    set_environment(name_, value);
}

EnvironmentOverride::~EnvironmentOverride() {
    try {
        set_environment(name_, previous_);
    } catch (...) {
    }
}

}  // namespace nurvo::testing
