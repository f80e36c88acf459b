/*
 * Asks Windows for the system folder and grows the buffer until the whole path fits. It throws
 * SystemError when the call fails.
 */
#include "platform/win32/system_folder.h"

#include <string>

#include "platform/system_error_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {

std::filesystem::path system_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            const DWORD error = GetLastError();
            throw SystemError(format_system_error(
                "GetSystemDirectoryW", "", describe_last_error(error), static_cast<long>(error)));
        }
        // Too small a buffer gives the size needed, terminator included.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Grows to the size that was reported, for example 300 for a 299-character path, and asks
        // again.
        buffer.resize(length);
    }
}

}  // namespace nurvo::platform
