#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// A number too large for a double (1e400, say) is valid JSON, yet the JSON library refuses
/// it. This gives `text` with every such number written as the largest finite double of the
/// same sign, so that it stays a number where it stood (its exact text is not kept). No value
/// when `text` holds no such number. Only number tokens change, so a text that is not valid
/// JSON stays invalid: a number where a key belongs is still refused.
std::optional<std::string> clamp_large_json_numbers(std::string_view text);

/// Parses `text` like JsonType::parse after clamp_large_json_numbers. Without exceptions a
/// failure gives a discarded value.
template <class JsonType>
JsonType parse_json_clamping_large_numbers(std::string_view text, bool allow_exceptions) {
    const std::optional<std::string> clamped = clamp_large_json_numbers(text);
    return JsonType::parse(clamped ? std::string_view(*clamped) : text, nullptr, allow_exceptions);
}

}  // namespace nurvo
