#include "../file_tricks.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/windows_headers.h"

#include <winioctl.h>

namespace nurvo::testing {
namespace {

using platform::UniqueHandle;

// Only the error number is reported. GetLastError has to be read before any other call can change
// it.
std::string error_text(const char* call) {
    return std::string(call) + " failed with error " + std::to_string(GetLastError());
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The mount-point layout of REPARSE_DATA_BUFFER, which the user-mode headers leave out.
struct MountPointHeader {
    // The header is 16 bytes. data_length counts only the four offset and length words (8 bytes)
    // plus the names.
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
};

bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target,
                   std::string& why_not) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        why_not = error_text("CreateDirectoryW");
        return false;
    }
    const std::wstring print = std::filesystem::absolute(target).native();
    const std::wstring substitute = L"\\??\\" + print;
    // Each name is stored with its terminator, but the lengths leave it out. For target C:\t the
    // print name has 4 characters and the substitute 8, so names_bytes is (8+1+4+1)*2 = 28,
    // data_length 36, print_offset 18 and the buffer 44 bytes.
    const size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(MountPointHeader) + names_bytes);
    MountPointHeader header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.data_length = static_cast<WORD>(8 + names_bytes);
    header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    header.print_offset = static_cast<WORD>(header.substitute_length + sizeof(wchar_t));
    header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(),
                (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof header + header.print_offset, print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));

    UniqueHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    DWORD returned = 0;
    const bool made =
        platform::is_valid(folder) &&
        DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) &&
        is_link(link);
    if (!made) {
        why_not = error_text("FSCTL_SET_REPARSE_POINT");
        // The handle is closed first because it shares nothing and would keep RemoveDirectoryW
        // from removing the empty folder.
        folder.reset();
        RemoveDirectoryW(link.c_str());
    }
    return made;
}

}  // namespace

TrickUndo block_deletion(const std::filesystem::path& file, std::string& why_not) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(file.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
        why_not = error_text("SetFileAttributesW");
        return nullptr;
    }
    // The undo puts back the exact attributes read before, not just the read-only bit.
    return make_undo([file, attributes] { SetFileAttributesW(file.c_str(), attributes); });
}

TrickUndo hold_open_without_delete_sharing(const std::filesystem::path& file,
                                           std::string& why_not) {
    // Sharing read and write but not delete makes any delete attempt fail while this handle is
    // open; the undo closes it.
    auto handle = std::make_shared<UniqueHandle>(
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!platform::is_valid(*handle)) {
        why_not = error_text("CreateFileW");
        return nullptr;
    }
    return make_undo([handle] { handle->reset(); });
}

bool make_link(const std::filesystem::path& link, const std::filesystem::path& target,
               bool to_folder, std::string& why_not) {
    const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Some systems answer success without making anything, so the link is looked at too.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && is_link(link)) return true;
    why_not = error_text("CreateSymbolicLinkW");
    // Only folders have a junction fallback; a file link fails with the symbolic-link reason
    // alone.
    if (!to_folder) return false;
    std::string junction_why_not;
    if (make_junction(link, target, junction_why_not)) return true;
    why_not += "; " + junction_why_not;
    return false;
}

std::filesystem::path long_path_form(const std::filesystem::path& path) {
    const std::wstring absolute = std::filesystem::absolute(path).native();
    // An already prefixed path is returned as is, so the prefix is never doubled.
    if (absolute.rfind(L"\\\\?\\", 0) == 0) return absolute;
    return std::filesystem::path(L"\\\\?\\" + absolute);
}

}  // namespace nurvo::testing
