/*
 * Tests the picture helpers. mime_type_from_header pulls the media type out of a data URL header,
 * and parse_picture splits image_data into header and payload, decodes the base64 and returns
 * either a picture or an error text.
 */
#include "diagnosis/picture.h"

#include <gtest/gtest.h>

namespace nurvo {
namespace {

TEST(MimeTypeFromHeader, TakesTheTextAfterTheFirstColonBeforeParameters) {
    // The header counts only up to its first ';' and must hold a ':' before it. The type is the
    // text after the first ':' up to the next ':' or the end, so "data:image/png:extra;base64"
    // gives "image/png" and "data:a:b:c" gives "a".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"data:image/jpeg;base64", "image/jpeg"},
        {"data:image/webp", "image/webp"},  // no ";": the whole header counts
        {"data:image/png:extra;base64", "image/png"},
        {"data:a:b:c", "a"},
        {"data:;base64", ""},                      // passed on even when empty
        {"DATA:Image/JPEG;base64", "Image/JPEG"},  // not normalised or checked
        {"data:text/plain;charset=a:b", "text/plain"},
        {"image/png;base64", std::nullopt},  // no ":" at all
        {"x;data:image/png", std::nullopt},  // ":" only after the first ";"
        {"", std::nullopt},
    };
    for (const auto& [header, mime_type] : cases) {
        EXPECT_EQ(mime_type_from_header(header), mime_type) << header;
    }
}

TEST(ParsePicture, SplitsDataUrlsAndDecodes) {
    struct Case {
        const char* image_data;
        const char* mime_type;  // nullptr: no picture
        const char* bytes_or_error;
    };
    // Bare base64 with no header is taken as image/png. Only the first comma separates header from
    // payload, and an empty payload is an empty picture, not an error. Five characters such as
    // "YWJjZ" leave a 1-character incomplete group, which fails with or without a header.
    const Case cases[] = {
        {"aGVsbG8=", "image/png", "hello"},
        {"data:image/jpeg;base64,aGVs\nbG8=", "image/jpeg", "hello"},
        {"data:image/webp,aGVsbG8=", "image/webp", "hello"},
        {"data:image/jpeg;base64,aGVs,bG8=", "image/jpeg", "hello"},  // later commas skipped
        {"data:image/gif;base64,", "image/gif", ""},
        {"image/jpeg;base64,aGVsbG8=", nullptr, "no ':'"},
        {"data:image/gif;base64,YWJjZ", nullptr, "incomplete group"},
        {"YWJjZ", nullptr, "incomplete group"},
    };
    for (const auto& c : cases) {
        const PictureParsing parsing = parse_picture(c.image_data);
        if (c.mime_type) {
            ASSERT_TRUE(parsing.picture) << c.image_data << ": " << parsing.error;
            EXPECT_EQ(parsing.picture->mime_type, c.mime_type) << c.image_data;
            EXPECT_EQ(parsing.picture->bytes, c.bytes_or_error) << c.image_data;
        } else {
            EXPECT_FALSE(parsing.picture) << c.image_data;
            EXPECT_NE(parsing.error.find(c.bytes_or_error), std::string::npos)
                << c.image_data << ": " << parsing.error;
        }
    }
}

}  // namespace
}  // namespace nurvo
