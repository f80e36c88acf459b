/*
 * Lists the executable names of the running processes, as UTF-8, by walking a Toolhelp process
 * snapshot. It throws SystemError when the snapshot cannot be taken or the walk stops on any error
 * other than its normal end.
 */
#include "platform/process_list.h"

#include "platform/system_error_text.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

#include <tlhelp32.h>

namespace nurvo::platform {
namespace {

// Reads the error code before any other call can replace it, and gives "processes" as the subject.
[[noreturn]] void throw_last_error(std::string_view call) {
    const DWORD error = GetLastError();
    throw SystemError(format_system_error(call, "processes", describe_last_error(error),
                                          static_cast<long>(error)));
}

}  // namespace

std::vector<std::string> list_process_names() {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!is_valid(snapshot)) throw_last_error("CreateToolhelp32Snapshot");

    std::vector<std::string> names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL found = Process32FirstW(snapshot.get(), &entry);
    while (found) {
        // szExeFile is always terminated; a name that is not valid UTF-16 is left out.
        try {
            std::string name = wide_to_utf8(entry.szExeFile);
            if (!name.empty()) names.push_back(std::move(name));
        } catch (const SystemError&) {
        }
        // The size is set again before each call, because the API reads it as input.
        entry.dwSize = sizeof entry;
        found = Process32NextW(snapshot.get(), &entry);
    }
    // The loop ends on the first FALSE. Only ERROR_NO_MORE_FILES marks a complete list, and that
    // includes a first call that finds nothing. Any other error throws.
    if (GetLastError() != ERROR_NO_MORE_FILES) throw_last_error("Process32NextW");
    return names;
}

}  // namespace nurvo::platform
