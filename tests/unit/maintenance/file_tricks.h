#pragma once
// What the clean-up tests do to files that plain std::filesystem cannot do the same way on
// both systems.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace nurvo::testing {

/// Undoes a trick when the last copy goes away; null when the trick was not possible.
using TrickUndo = std::shared_ptr<void>;

inline TrickUndo make_undo(std::function<void()> undo) {
    auto* held = new std::function<void()>(std::move(undo));
    return TrickUndo(held, [](void* pointer) {
        auto* undo = static_cast<std::function<void()>*>(pointer);
        (*undo)();
        delete undo;
    });
}

/// Stops this process from deleting `file` until the result goes away: the immutable
/// attribute on Linux (the tests run as root, whom permissions do not stop), the read-only
/// attribute on Windows. Null, with the reason in `why_not`, where the system does not allow it.
TrickUndo block_deletion(const std::filesystem::path& file, std::string& why_not);

/// Holds `file` open without sharing deletion until the result goes away, as a program using
/// a temporary file does on Windows. Null elsewhere: an open file does not stop deletion there.
TrickUndo hold_open_without_delete_sharing(const std::filesystem::path& file, std::string& why_not);

/// Creates `link` leading to `target`: a symbolic link on POSIX; on Windows a symbolic link
/// or, for a folder where that is refused, a junction. False, with the reason, when the system
/// makes no such link.
bool make_link(const std::filesystem::path& link, const std::filesystem::path& target,
               bool to_folder, std::string& why_not);

/// `path` in a form whose length may exceed MAX_PATH on Windows; unchanged elsewhere.
std::filesystem::path long_path_form(const std::filesystem::path& path);

}  // namespace nurvo::testing
