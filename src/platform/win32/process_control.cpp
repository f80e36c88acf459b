/*
 * Ends the process at once, and finds the folder that holds the running executable; the two
 * functions share no state.
 */
#include "platform/process_control.h"

#include <cstdio>
#include <vector>

#include "platform/system_error_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {

void end_process_now(int status) {
    // Every C stream is flushed first, because TerminateProcess skips the runtime's own flush at
    // exit.
    std::fflush(nullptr);
    // TerminateProcess, not ExitProcess: no DLL detach work that a busy thread could block.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Reached only when TerminateProcess returns.
    ExitProcess(static_cast<UINT>(status));
}

std::filesystem::path executable_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            const DWORD error = GetLastError();
            throw SystemError(format_system_error("GetModuleFileNameW", "",
                                                  describe_last_error(error),
                                                  static_cast<long>(error)));
        }
        // A length equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, 1040, ...) until the whole path fits.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace nurvo::platform
