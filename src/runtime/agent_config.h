#pragma once
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nurvo {

/// Creates the agent configuration file with DEFAULT_CONFIG when nothing exists under that
/// name (a file or folder already there is left untouched). Returns true when it created
/// the file. Throws SystemError when it cannot be created or written.
bool create_default_config_if_absent(const std::filesystem::path& file);

/// Parses the configuration text: UTF-8 JSON without a byte-order mark. A number too large
/// for a double reads as the largest finite double of its sign (see large_json_numbers.h).
/// Throws std::runtime_error naming the problem.
nlohmann::json parse_config_text(std::string_view text);

/// Reads and parses the configuration file; throws on any failure.
nlohmann::json load_config(const std::filesystem::path& file);

}  // namespace nurvo
