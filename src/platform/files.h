#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace nurvo::platform {

// File access through the system's own calls (wide-character on Windows). Failures throw
// SystemError naming the call, the path and the system's reason.

/// True when anything (file, folder, link) exists at `path`; never throws.
bool path_exists(const std::filesystem::path& path) noexcept;

/// The whole content of a file, bytes unchanged.
std::string read_file(const std::filesystem::path& path);

/// Creates the file, which must not exist yet, and writes `content`.
void create_file_with(const std::filesystem::path& path, std::string_view content);

/// Creates or truncates the file and writes `content`.
void write_file(const std::filesystem::path& path, std::string_view content);

/// Opens the file for appending (creating it when missing) and adds `content` with a single
/// write, so that records appended by several threads at once never mix.
void append_to_file(const std::filesystem::path& path, std::string_view content);

/// Removes the file at `path`.
void delete_file(const std::filesystem::path& path);

}  // namespace nurvo::platform
