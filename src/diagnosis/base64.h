#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// Outcome of decoding: the bytes, or why the text could not be decoded.
struct Base64Decoding {
    std::optional<std::string> bytes;
    std::string error;  // set when `bytes` is empty
};

/// Decodes base64 of the standard alphabet ("+" and "/") the way browsers' and scripting
/// languages' forgiving decoders do, because pictures pasted into a web page arrive with line
/// breaks, spaces and stray padding:
/// - ASCII characters outside the alphabet are skipped;
/// - "=" that completes a group (the fourth character after three data characters, or the
///   second "=" after two) ends the data and the rest of the text is ignored; any other "=" is
///   skipped;
/// - a character outside ASCII anywhere in the text, or data characters that end in an
///   incomplete group, make the decoding fail.
Base64Decoding decode_base64_lenient(std::string_view text);

/// Length of the standard, padded base64 text of `byte_count` bytes.
std::size_t base64_encoded_size(std::size_t byte_count);

/// Appends the standard, padded base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::string_view bytes);

inline std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve(base64_encoded_size(bytes.size()));
    append_base64(out, bytes);
    return out;
}

}  // namespace nurvo
