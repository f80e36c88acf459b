#pragma once
#include <cstdint>
#include <filesystem>

namespace nurvo::platform {

/// What a clean-up removed: the files it deleted and the sum of their sizes in bytes.
struct CleanupTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const CleanupTotals&) const = default;
};

/// Deletes every file below `root` and keeps every folder, emptied or not. The walk goes from
/// the top down: in each folder first its files, then its subfolders one by one.
///
/// Anything that is not a folder counts as a file, a link to a file included: the link itself
/// is deleted, never what it points to. Links to folders (symbolic links, junctions) are
/// neither entered nor deleted, and no link met on the way can lead the walk out of `root`;
/// only `root` itself may be a link. A file counts once its size has been read and its
/// deletion has succeeded; files that cannot be measured or deleted and folders that cannot
/// be listed (or `root` being no folder at all) are passed over without a word. Never throws
/// for what it meets on the disk.
CleanupTotals delete_files_in_tree(const std::filesystem::path& root);

}  // namespace nurvo::platform
