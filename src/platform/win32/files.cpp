/*
 * Whole-file reads, writes, appends and deletes over the Win32 file calls, each opening its own
 * handle through open_or_throw and closing it on return. Any failed call becomes a SystemError
 * naming the call, the path and the system's text for the error code. Handles share reading,
 * writing and deleting, so these calls do not lock other openers out.
 */
#include "platform/files.h"

#include <algorithm>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "platform/win32/unique_handle.h"

namespace nurvo::platform {
namespace {

[[noreturn]] void throw_last_error(std::string_view call, const std::filesystem::path& path) {
    const DWORD error = GetLastError();
    throw SystemError(format_system_error(call, path_to_utf8(path), describe_last_error(error),
                                          static_cast<long>(error)));
}

UniqueHandle open_or_throw(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    UniqueHandle file(CreateFileW(path.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!is_valid(file)) throw_last_error("CreateFileW", path);
    return file;
}

void write_all(HANDLE file, std::string_view content, const std::filesystem::path& path) {
    while (!content.empty()) {
        // Pieces of at most 1 GiB keep the count inside a DWORD; 3 GiB of content goes out in
        // three writes, and a short write leaves the rest for the next turn.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
            throw_last_error("WriteFile", path);
        }
        content.remove_prefix(written);
    }
}

}  // namespace

// Any failure to read the attributes counts as absent, not only a missing file: a path that cannot
// be reached also answers false.
bool path_exists(const std::filesystem::path& path) noexcept {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::filesystem::path& path) {
    UniqueHandle file = open_or_throw(path, GENERIC_READ, OPEN_EXISTING);
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            throw_last_error("ReadFile", path);
        }
        // A synchronous read that succeeds with zero bytes marks the end of the file.
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

void create_file_with(const std::filesystem::path& path, std::string_view content) {
    // CREATE_NEW fails when the file already exists, so nothing is overwritten here; write_file's
    // CREATE_ALWAYS truncates an existing file instead.
    UniqueHandle file = open_or_throw(path, GENERIC_WRITE, CREATE_NEW);
    write_all(file.get(), content, path);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    UniqueHandle file = open_or_throw(path, GENERIC_WRITE, CREATE_ALWAYS);
    write_all(file.get(), content, path);
}

void append_to_file(const std::filesystem::path& path, std::string_view content) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile lands whole at the end of file.
    UniqueHandle file = open_or_throw(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr)) {
        throw_last_error("WriteFile", path);
    }
}

void delete_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) throw_last_error("DeleteFileW", path);
}

}  // namespace nurvo::platform
