#pragma once
#include <filesystem>
#include <string>

namespace nurvo::testing {

/// The whole content of a file as bytes ("" when it cannot be read).
std::string read_bytes(const std::filesystem::path& path);

/// Writes `bytes` as the whole content of a file, creating its folders first.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace nurvo::testing
