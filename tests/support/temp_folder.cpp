/*
 * Creates a uniquely named folder under the system temporary folder and removes it, with
 * everything in it, on destruction, ignoring errors.
 */
#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <random>

namespace nurvo::testing {

TempFolder::TempFolder(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            (prefix + "_" + std::to_string(random()) + "_" + std::to_string(stamp % 1000000) + "_" +
             std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Files made read-only by a test would stop remove_all on Windows.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace nurvo::testing
