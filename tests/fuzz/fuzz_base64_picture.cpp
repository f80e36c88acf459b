// The lenient base64 decoder and the picture reader on arbitrary text. Whatever decodes must
// survive a strict round trip, and a picture's bytes must be what the decoder gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnosis/base64.h"
#include "diagnosis/picture.h"
#include "fuzz_require.h"

using nurvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const nurvo::Base64Decoding decoded = nurvo::decode_base64_lenient(text);
    require(decoded.bytes.has_value() != !decoded.error.empty());
    if (decoded.bytes) {
        require(decoded.bytes->size() <= size);
        const std::string again = nurvo::encode_base64(*decoded.bytes);
        require(again.size() == nurvo::base64_encoded_size(decoded.bytes->size()));
        const auto round_trip = nurvo::decode_base64_lenient(again);
        require(round_trip.bytes && *round_trip.bytes == *decoded.bytes);
    }

    // The raw bytes themselves also go through a round trip.
    const auto raw = nurvo::decode_base64_lenient(nurvo::encode_base64(text));
    require(raw.bytes && *raw.bytes == text);

    const nurvo::PictureParsing picture = nurvo::parse_picture(text);
    require(picture.picture.has_value() != !picture.error.empty());
    if (picture.picture) {
        const auto comma = text.find(',');
        const auto payload = comma == std::string_view::npos ? text : text.substr(comma + 1);
        const auto expected = nurvo::decode_base64_lenient(payload);
        require(expected.bytes && *expected.bytes == picture.picture->bytes);
    }
    (void)nurvo::mime_type_from_header(text);
    return 0;
}
