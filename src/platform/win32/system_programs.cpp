#include "platform/system_programs.h"

#include <string>

#include "platform/system_error_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {
namespace {

/// System32 for a 64-bit program, as Windows reports it; the caller's environment
/// (%SystemRoot%, %windir%) has no say.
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
        buffer.resize(length);
    }
}

}  // namespace

std::filesystem::path windows_powershell_path() {
    return system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

std::filesystem::path ipconfig_path() { return system_folder() / L"ipconfig.exe"; }

}  // namespace nurvo::platform
