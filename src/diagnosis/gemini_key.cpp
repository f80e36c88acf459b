#include "diagnosis/gemini_key.h"

#include <stdexcept>

#include "platform/files.h"

namespace nurvo {
namespace {

using http_api::Json;

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_empty_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return value.get<double>() == 0.0;
        case Json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return value.empty();
        default:
            return true;
    }
}

}  // namespace

std::optional<Json> find_gemini_key_value(std::string_view config_text) {
    // The JSON parser would quietly skip a byte-order mark; the file is meant to be plain
    // JSON, so such a file counts as unreadable like any other malformed one.
    if (config_text.substr(0, UTF8_BYTE_ORDER_MARK.size()) == UTF8_BYTE_ORDER_MARK) {
        return std::nullopt;
    }
    Json config = Json::parse(config_text, nullptr, /*allow_exceptions=*/false);
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find("gemini_api_key");
    if (found == config.end()) return std::nullopt;
    return std::move(*found);
}

std::string choose_gemini_key(const std::optional<Json>& value, const std::string& fallback) {
    if (!value || is_empty_value(*value)) return fallback;
    if (!value->is_string()) {
        // Sending a number or a list as the key would only earn a refusal from the service;
        // saying so here is clearer. The value itself stays out of the message.
        throw std::runtime_error("gemini_api_key in config.json is not a text (" +
                                 std::string(value->type_name()) + ")");
    }
    return value->get<std::string>();
}

void check_gemini_key_sendable(std::string_view key) {
    if (key.empty()) {
        throw std::runtime_error(
            "No Gemini API key: config.json names none and the installation has no fallback key");
    }
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            throw std::runtime_error("The Gemini API key holds a control character");
        }
    }
}

std::string look_up_gemini_key(const std::filesystem::path& config_path,
                               const std::string& fallback) {
    std::optional<Json> value;
    try {
        value = find_gemini_key_value(platform::read_file(config_path));
    } catch (const std::exception&) {
        // No file, or one that cannot be read: the installation's key serves.
    }
    return choose_gemini_key(value, fallback);
}

}  // namespace nurvo
