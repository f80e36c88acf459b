#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http_api/answer.h"

namespace nurvo {

/// Name of the optional file, in the working directory, that may carry the Gemini key.
inline constexpr std::string_view GEMINI_KEY_FILE = "config.json";

/// Value of member `gemini_api_key` of the top-level object of `config_text`; no value when
/// the member is absent or the text is not a JSON object (a leading byte-order mark counts as
/// invalid JSON, as does text that is not UTF-8).
std::optional<http_api::Json> find_gemini_key_value(std::string_view config_text);

/// The key to use: `fallback` when `value` is absent or empty (null, false, zero, an empty
/// text, array or object), the text otherwise. A non-empty value that is not a text cannot be
/// sent as a key: that throws std::runtime_error (without the value in its text).
std::string choose_gemini_key(const std::optional<http_api::Json>& value,
                              const std::string& fallback);

/// Reads `config_path` afresh (so an edited file counts at the next request) and chooses the
/// key. A missing or unreadable file is not an error: it silently leads to `fallback`.
std::string look_up_gemini_key(const std::filesystem::path& config_path,
                               const std::string& fallback);

/// Throws std::runtime_error when `key` cannot be sent: it is empty (no key anywhere), or it
/// holds a control character, which would break or rewrite the request's header lines. The
/// key itself never appears in the message.
void check_gemini_key_sendable(std::string_view key);

}  // namespace nurvo
