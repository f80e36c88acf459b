/*
 * Reads one environment variable through the wide-character call and answers it as UTF-8, growing
 * the buffer until the value fits, or no value when the variable is unset.
 */
#include "platform/environment.h"

#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {

std::optional<std::string> get_environment(std::string_view name) {
    const std::wstring wide_name = utf8_to_wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // Cleared before each call, so that a zero length with no error left behind reads as a
        // variable set to empty text.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success the length excludes the terminating zero, so a fit means strictly less than
        // the buffer size.
        if (length < buffer.size()) return wide_to_utf8(std::wstring_view(buffer.data(), length));
        buffer.resize(length);  // too small: length includes the terminating zero
    }
}

}  // namespace nurvo::platform
