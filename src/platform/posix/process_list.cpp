#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files.h"
#include "platform/system_error_text.h"

namespace nurvo::platform {
namespace {

// The kernel keeps at most 15 bytes of a process's name (TASK_COMM_LEN less its NUL).
constexpr size_t KERNEL_NAME_LIMIT = 15;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

bool is_process_folder(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

std::string executable_file_name(const std::string& folder) {
    char target[4096];
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return {};
    std::string path(target, static_cast<size_t>(length));
    // A program deleted since it started still runs; the kernel marks its link.
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
    return path.substr(path.rfind('/') + 1);
}

/// The process's name, or an empty text when the process has gone or cannot be read.
std::string read_process_name(const std::string& folder) {
    std::string name;
    try {
        name = read_file(folder + "/comm");
    } catch (const SystemError&) {
        return {};
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name.size() == KERNEL_NAME_LIMIT) {
        // Possibly cut short: the executable's file name is whole, where it may be read (a
        // process of another user hides it).
        const std::string full = executable_file_name(folder);
        if (full.size() > name.size() && full.starts_with(name)) return full;
    }
    return name;
}

}  // namespace

std::vector<std::string> list_process_names() {
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) {
        const int error = errno;
        throw SystemError(format_system_error("opendir", "/proc", describe_errno(error), error));
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                throw SystemError(
                    format_system_error("readdir", "/proc", describe_errno(error), error));
            }
            break;
        }
        if (!is_process_folder(entry->d_name)) continue;
        std::string name = read_process_name(std::string("/proc/") + entry->d_name);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace nurvo::platform
