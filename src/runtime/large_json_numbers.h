#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// `text` with every number too large for a double (1e400, say) written as a JSON string of
/// its own text; no value when the text holds none. The JSON parser refuses such numbers,
/// although they are valid JSON; quoted, they are kept with their text intact. Text that is
/// not valid JSON stays invalid.
std::optional<std::string> quote_large_json_numbers(std::string_view text);

/// Parses `text` like JsonType::parse without exceptions (a failure gives a discarded value),
/// keeping numbers too large for a double as texts of their JSON text.
template <class JsonType>
JsonType parse_json_keeping_large_numbers(std::string_view text) {
    if (const auto quoted = quote_large_json_numbers(text)) {
        return JsonType::parse(*quoted, nullptr, /*allow_exceptions=*/false);
    }
    return JsonType::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace nurvo
