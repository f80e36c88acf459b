#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace nurvo::platform {

/// Paths are UTF-8 text inside the agent. These two conversions are the only way between
/// text and std::filesystem::path: on Windows a path built from a plain std::string would be
/// read in the ANSI code page and mangle Korean user names.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace nurvo::platform
