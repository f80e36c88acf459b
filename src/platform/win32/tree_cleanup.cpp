#include "platform/tree_cleanup.h"

#include <string>
#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {
namespace {

struct FindCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};
using UniqueFind = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

struct FileEntry {
    std::wstring name;
    std::uint64_t size;
};

struct FolderEntries {
    std::vector<FileEntry> files;
    std::vector<std::wstring> folders;
};

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The root as an absolute "\\?\" path, which lifts the MAX_PATH limit for everything below it.
// Empty when the path cannot be made absolute.
std::wstring extended_root(const std::filesystem::path& root) {
    std::wstring full = root.native();
    if (!starts_with(full, L"\\\\?\\")) {
        const DWORD needed = GetFullPathNameW(full.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return {};
        std::wstring buffer(needed, L'\0');
        const DWORD length = GetFullPathNameW(full.c_str(), needed, buffer.data(), nullptr);
        if (length == 0 || length >= needed) return {};
        buffer.resize(length);
        if (starts_with(buffer, L"\\\\.\\") || starts_with(buffer, L"\\\\?\\")) {
            full = buffer;  // a device path already
        } else if (starts_with(buffer, L"\\\\")) {
            full = L"\\\\?\\UNC\\" + buffer.substr(2);  // \\server\share
        } else {
            full = L"\\\\?\\" + buffer;
        }
    }
    // "C:\" keeps its backslash: without it the path would name the volume, not its root.
    while (full.size() > 4 && full.back() == L'\\' && full[full.size() - 2] != L':') {
        full.pop_back();
    }
    return full;
}

std::wstring join(const std::wstring& folder, const std::wstring& name) {
    return folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

bool is_dot_or_dot_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Opens `folder` so that nobody can rename, delete or replace it - nor any folder above it,
// which Windows refuses while something inside is open - for as long as the walk works in
// it: the paths built below it keep naming this very folder. A folder below the root must be
// a real one; a junction or a directory link put in its place since the listing is refused.
UniqueHandle pin_folder(const std::wstring& folder, bool is_root) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (is_root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    UniqueHandle handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
    if (!is_valid(handle)) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return nullptr;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
    if (!is_root && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return nullptr;
    return handle;
}

// Reads the whole listing before anything is deleted.
bool list_folder(const std::wstring& folder, FolderEntries& entries) {
    WIN32_FIND_DATAW data{};
    UniqueFind find(FindFirstFileExW(join(folder, L"*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) return false;
    do {
        if (is_dot_or_dot_dot(data.cFileName)) continue;
        const DWORD attributes = data.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A directory that is also a reparse point is a junction, a directory link or a
            // mount point: it leads elsewhere and is left alone.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                entries.folders.emplace_back(data.cFileName);
            }
        } else {
            // For a file link this is the link's own size; deleting it frees the link only.
            const std::uint64_t size =
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            entries.files.push_back(FileEntry{data.cFileName, size});
        }
    } while (FindNextFileW(find.get(), &data));
    return true;
}

void clean_folder(const std::wstring& folder, bool is_root, CleanupTotals& totals) {
    const UniqueHandle pin = pin_folder(folder, is_root);
    if (!pin) return;
    FolderEntries entries;
    if (!list_folder(folder, entries)) return;

    for (const auto& file : entries.files) {
        // DeleteFileW removes a link itself, and fails on read-only files and on files that
        // another program holds open without sharing deletion.
        if (!DeleteFileW(join(folder, file.name).c_str())) continue;
        totals.files += 1;
        totals.bytes += file.size;
    }
    for (const auto& name : entries.folders) clean_folder(join(folder, name), false, totals);
}

}  // namespace

CleanupTotals delete_files_in_tree(const std::filesystem::path& root) {
    CleanupTotals totals;
    const std::wstring folder = extended_root(root);
    if (!folder.empty()) clean_folder(folder, true, totals);
    return totals;
}

}  // namespace nurvo::platform
