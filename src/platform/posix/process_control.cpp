/*
 * Ends the process at once after flushing C stdio, and finds the executable's folder through the
 * /proc/self/exe link, throwing SystemError when that link cannot be read.
 */
#include "platform/process_control.h"

#include <unistd.h>

#include <cstdio>

#include "platform/system_error_text.h"

namespace nurvo::platform {

void end_process_now(int status) {
    // _exit skips atexit handlers and stdio flushing, so buffered output is pushed out here first.
    std::fflush(nullptr);
    ::_exit(status);
}

std::filesystem::path executable_folder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw SystemError(format_system_error("readlink", "/proc/self/exe", error.message(),
                                              error.value()));
    }
    return exe.parent_path();
}

}  // namespace nurvo::platform
