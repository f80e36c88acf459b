#include "runtime/agent_config.h"

#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "runtime/constants.h"
#include "runtime/large_json_numbers.h"

namespace nurvo {

bool create_default_config_if_absent(const std::filesystem::path& file) {
    if (platform::path_exists(file)) return false;
    platform::create_file_with(file, DEFAULT_CONFIG);
    return true;
}

nlohmann::json parse_config_text(std::string_view text) {
    // The JSON library would skip a byte-order mark silently; the agent refuses it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw std::runtime_error("the file begins with a byte-order mark");
    }
    try {
        // Any valid JSON passes, also a number too large for a double (read as the largest).
        return parse_json_clamping_large_numbers<nlohmann::json>(text, /*allow_exceptions=*/true);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("not valid JSON: ") + error.what());
    }
}

nlohmann::json load_config(const std::filesystem::path& file) {
    const std::string text = platform::read_file(file);
    try {
        return parse_config_text(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(platform::path_to_utf8(file) + ": " + error.what());
    }
}

}  // namespace nurvo
