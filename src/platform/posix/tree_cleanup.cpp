#include "platform/tree_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace nurvo::platform {
namespace {

// Every call below works relative to an open folder descriptor, and folders are opened with
// O_NOFOLLOW: a folder swapped for a link while the walk runs cannot redirect it elsewhere.

class FolderFd {
public:
    explicit FolderFd(int fd) : fd_(fd) {}
    ~FolderFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FolderEntries {
    std::vector<std::string> files;  // everything that may not be a folder
    std::vector<std::string> folders;
};

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the whole listing before anything is deleted: removing entries while readdir() is
// still going may make some file systems skip others.
bool list_folder(int folder_fd, FolderEntries& entries) {
    // fdopendir() takes over the descriptor it is given; the walk keeps its own.
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return false;
    UniqueDir dir(::fdopendir(listing_fd));
    if (!dir) {
        ::close(listing_fd);
        return false;
    }
    // A read error ends the listing; what was read by then is still cleaned.
    while (const dirent* entry = ::readdir(dir.get())) {
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        if (entry->d_type == DT_DIR) {
            entries.folders.emplace_back(entry->d_name);
        } else {
            entries.files.emplace_back(entry->d_name);  // DT_UNKNOWN is settled by fstatat
        }
    }
    return true;
}

// True when the link `name` leads to a folder, or when that cannot be told: such a link is
// left alone. A link whose target is missing or loops leads nowhere and counts as a file.
bool link_leads_to_folder(int folder_fd, const char* name) {
    struct stat target {};
    if (::fstatat(folder_fd, name, &target, 0) == 0) return S_ISDIR(target.st_mode);
    return !(errno == ENOENT || errno == ENOTDIR || errno == ELOOP);
}

void clean_folder(int folder_fd, CleanupTotals& totals) {
    FolderEntries entries;
    if (!list_folder(folder_fd, entries)) return;

    for (const auto& name : entries.files) {
        struct stat info {};
        if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            entries.folders.push_back(name);
            continue;
        }
        if (S_ISLNK(info.st_mode) && link_leads_to_folder(folder_fd, name.c_str())) continue;
        if (::unlinkat(folder_fd, name.c_str(), 0) != 0) continue;
        totals.files += 1;
        totals.bytes += static_cast<std::uint64_t>(info.st_size);
    }
    entries.files = {};  // not needed while the subfolders are walked

    for (const auto& name : entries.folders) {
        FolderFd subfolder(
            ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (subfolder.valid()) clean_folder(subfolder.get(), totals);
    }
}

}  // namespace

CleanupTotals delete_files_in_tree(const std::filesystem::path& root) {
    CleanupTotals totals;
    FolderFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) clean_folder(folder.get(), totals);
    return totals;
}

}  // namespace nurvo::platform
