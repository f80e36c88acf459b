/*
 * Linux versions of the test helpers that make files hard to delete, make links and give long path
 * forms. block_deletion sets the immutable attribute and returns an undo that clears it. An open
 * file cannot stop its deletion here, so the holding helper always reports failure, and long paths
 * need no special form.
 */
#include "../file_tricks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nurvo::testing {
namespace {

bool set_immutable(const std::filesystem::path& file, bool on, std::string& why_not) {
    // O_NONBLOCK keeps the open from waiting on special files; only a descriptor is needed for the
    // flag ioctls.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why_not = std::string("open: ") + std::strerror(errno);
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // errno is read here, before close can overwrite it.
    if (!done) why_not = std::string("the immutable attribute: ") + std::strerror(errno);
    ::close(fd);
    return done;
}

}  // namespace

TrickUndo block_deletion(const std::filesystem::path& file, std::string& why_not) {
    if (!set_immutable(file, true, why_not)) return nullptr;
    return make_undo([file] {
        std::string ignored;
        set_immutable(file, false, ignored);
    });
}

TrickUndo hold_open_without_delete_sharing(const std::filesystem::path&, std::string& why_not) {
    why_not = "an open file does not stop its deletion on this system";
    return nullptr;
}

bool make_link(const std::filesystem::path& link, const std::filesystem::path& target, bool,
               std::string& why_not) {
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    why_not = std::string("symlink: ") + std::strerror(errno);
    return false;
}

std::filesystem::path long_path_form(const std::filesystem::path& path) { return path; }

}  // namespace nurvo::testing
