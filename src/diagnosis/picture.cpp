/*
 * Splits image_data into a media type and base64 text, then decodes the text. Without a comma the
 * whole text is base64, taken as PNG. With a comma, the header before it must name a type after a
 * colon. A decoding failure passes the decoder's error on.
 */
#include "diagnosis/picture.h"

#include "diagnosis/base64.h"

namespace nurvo {
namespace {

constexpr std::string_view BARE_BASE64_MIME_TYPE = "image/png";

}  // namespace

std::optional<std::string> mime_type_from_header(std::string_view header) {
    const std::string_view before_parameters = header.substr(0, header.find(';'));
    const auto colon = before_parameters.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view rest = before_parameters.substr(colon + 1);
    // Example: "data:image/jpeg;base64" is cut at ';' to "data:image/jpeg", and the part after the
    // colon gives "image/jpeg"; "data:" gives an empty type, which is still accepted.
    return std::string(rest.substr(0, rest.find(':')));
}

PictureParsing parse_picture(std::string_view image_data) {
    std::string mime_type(BARE_BASE64_MIME_TYPE);
    std::string_view base64_text = image_data;
    if (const auto comma = image_data.find(','); comma != std::string_view::npos) {
        const std::string_view header = image_data.substr(0, comma);
        auto found = mime_type_from_header(header);
        if (!found) {
            return {std::nullopt, "data URL header has no ':' before the media type"};
        }
        mime_type = std::move(*found);
        base64_text = image_data.substr(comma + 1);
    }
    Base64Decoding decoding = decode_base64_lenient(base64_text);
    if (!decoding.bytes) return {std::nullopt, std::move(decoding.error)};
    return {InlinePicture{std::move(mime_type), std::move(*decoding.bytes)}, {}};
}

}  // namespace nurvo
