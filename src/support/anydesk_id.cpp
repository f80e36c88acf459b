#include "support/anydesk_id.h"

#include <cstdint>
#include <filesystem>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/utf8_path.h"

namespace nurvo::support {
namespace {

constexpr std::string_view ID_LINE_PREFIX = "ad.anynet.id=";

// Decodes the UTF-8 sequence at the front of `text` strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF), as a decoder of the file as UTF-8 text would, and
// removes it from `text`. No value for a malformed or truncated sequence.
std::optional<char32_t> take_code_point(std::string_view& text) {
    const auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    text.remove_prefix(length);
    return value;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        if (!take_code_point(text)) return false;
    }
    return true;
}

// White space as Unicode counts it, so that a value padded with a no-break or ideographic
// space is trimmed like one padded with ASCII spaces.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes white space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text) {
    // Front: decode forward while the code point is white space.
    while (!text.empty()) {
        std::string_view rest = text;
        const auto c = take_code_point(rest);
        if (!c || !is_white_space(*c)) break;
        text = rest;
    }
    // Back: find the start of the last code point by skipping continuation bytes.
    while (!text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::string_view last = text.substr(start);
        const auto c = take_code_point(last);
        if (!c || !is_white_space(*c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace

std::optional<std::string> find_anydesk_id_in_settings(std::string_view file_bytes) {
    std::string_view rest = file_bytes;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (!is_valid_utf8(line)) return std::nullopt;
        if (line.starts_with(ID_LINE_PREFIX)) {
            std::string_view value = line.substr(ID_LINE_PREFIX.size());
            value = value.substr(0, value.find('='));
            return std::string(trim_white_space(value));
        }
        if (end == std::string_view::npos) break;
        const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
        rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    return std::nullopt;
}

std::optional<std::string> get_anydesk_id() {
    try {
        const std::optional<std::string> appdata = platform::get_environment("APPDATA");
        if (!appdata || appdata->empty()) return std::nullopt;
        // operator/ adds a separator only where the folder does not already end in one.
        const std::filesystem::path file =
            platform::path_from_utf8(*appdata) / "AnyDesk" / "system.conf";
        return find_anydesk_id_in_settings(platform::read_file(file));
    } catch (...) {
        // A missing, unreadable or undecodable file simply means no ID is known.
        return std::nullopt;
    }
}

}  // namespace nurvo::support
