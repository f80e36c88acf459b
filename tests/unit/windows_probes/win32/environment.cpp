#include "../child_test_support.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

namespace nurvo::testing {

// The wide call changes the process's environment block, which CreateProcessW hands on.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = platform::utf8_to_wide(name);
    const std::wstring wide_value = value ? platform::utf8_to_wide(*value) : std::wstring();
    SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace nurvo::testing
