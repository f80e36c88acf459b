/*
 * Carries out the file calls on raw POSIX descriptors. Each call opens its file through
 * open_or_throw and keeps the descriptor in a UniqueFd for the rest of the call. Every failure
 * becomes a SystemError built from errno by throw_errno. write_all loops over partial writes.
 * append_to_file instead insists on a single write, so that each record lands whole at the end of
 * the file.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/unique_fd.h"
#include "platform/system_error_text.h"
#include "platform/utf8_path.h"

namespace nurvo::platform {
namespace {

[[noreturn]] void throw_errno(std::string_view call, const std::filesystem::path& path) {
    // errno is copied first, because converting the path and building the message may call
    // functions that change it.
    const int error = errno;
    throw SystemError(format_system_error(call, path_to_utf8(path), describe_errno(error), error));
}

UniqueFd open_or_throw(const std::filesystem::path& path, int flags) {
    // O_CLOEXEC keeps the descriptor from being inherited by any child started meanwhile; 0666 is
    // narrowed by the process umask when a file is created.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) throw_errno("open", path);
    return UniqueFd(new int(fd));
}

// write may take fewer bytes than asked. The loop resumes from where it stopped and retries after
// EINTR: 100000 bytes might go as 65536 and then 34464.
void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno("write", path);
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

bool path_exists(const std::filesystem::path& path) noexcept {
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string read_file(const std::filesystem::path& path) {
    UniqueFd fd = open_or_throw(path, O_RDONLY);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(*fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_errno("read", path);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    return content;
}

void create_file_with(const std::filesystem::path& path, std::string_view content) {
    // O_CREAT with O_EXCL fails with EEXIST when anything, even a symbolic link, already stands at
    // the path.
    UniqueFd fd = open_or_throw(path, O_WRONLY | O_CREAT | O_EXCL);
    write_all(*fd, content, path);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    UniqueFd fd = open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC);
    write_all(*fd, content, path);
}

void append_to_file(const std::filesystem::path& path, std::string_view content) {
    // O_APPEND and one write() per record: the kernel places each record whole at the end.
    UniqueFd fd = open_or_throw(path, O_WRONLY | O_CREAT | O_APPEND);
    const ssize_t written = ::write(*fd, content.data(), content.size());
    if (written < 0) throw_errno("write", path);
    // A short write is reported rather than completed, since a second write could land after
    // another writer's record.
    if (static_cast<size_t>(written) != content.size()) {
        throw SystemError(format_system_error("write", path_to_utf8(path), "short write", 0));
    }
}

void delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) throw_errno("unlink", path);
}

}  // namespace nurvo::platform
