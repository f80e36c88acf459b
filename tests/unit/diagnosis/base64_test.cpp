/*
 * Tests the base64 helpers from tables of cases: the lenient decoder on padding, skipped
 * characters and failure text, and the encoder on standard vectors and a round trip through every
 * byte value.
 */
#include "diagnosis/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace nurvo {
namespace {

// One decoder case; why is printed with each failed expectation so that the table row can be
// found.
struct DecodeCase {
    const char* why;
    std::string text;
    std::optional<std::string> bytes;  // no value: decoding fails
    // Needs only to appear somewhere in the error text, so messages may carry more detail.
    const char* error_part = "";       // a piece of the failure text
};

TEST(DecodeBase64Lenient, FollowsTheForgivingRules) {
    // The padding rows show that = ends the data only when it completes a group: one = after three
    // data characters, or two after two, as in "YQ==YWJj" giving "a". An = anywhere else is
    // skipped and is not counted later, so "YW=JjYW=" fails with a group of 2 left.
    const DecodeCase cases[] = {
        {"plain padded", "aGVsbG8=", "hello"},
        {"no padding needed", "Zm9vYmFy", "foobar"},
        {"empty text", "", ""},
        {"line feeds", "aGVs\nbG8g\nd29y\nbGQ=", "hello world"},
        {"CR LF and spaces", " aGVs\r\nbG8g d29y\tbGQ= ", "hello world"},
        {"further commas and other ASCII", "aG,Vs!b*G8=", "hello"},
        {"URL-safe characters are not data", "YW-J_j", "abc"},
        {"only junk", "!!! \n", ""},
        {"one = after three data characters ends the data", "YWJ=j", "ab"},
        {"two = after two end the data", "YQ==YWJj", "a"},
        {"the two = may be split by skipped characters", "YQ=\r\n=YWJj", "a"},
        {"text after the padding is ignored, junk included", "aGk=trailing*junk", "hi"},
        {"= at the start of a group is skipped", "=YWJj", "abc"},
        {"= after one data character is skipped", "Y=WJj", "abc"},
        {"a lone = after two data characters is skipped", "YW=Jj", "abc"},
        {"= between full groups is skipped", "YWJj=YWJj", "abcabc"},
        {"a skipped = does not count towards later padding", "YW=JjYW=", std::nullopt,
         "incomplete group of 2 "},
        {"leftover bits after padding are dropped", "YR==", "a"},
        {"binary bytes", "AP+A/w==", std::string("\x00\xff\x80\xff", 4)},
        {"one data character left over", "YWJjZ", std::nullopt, "incomplete group of 1 "},
        {"two left over without padding", "YWJjZA", std::nullopt, "incomplete group of 2 "},
        {"three left over without padding", "YWJjZGU", std::nullopt, "incomplete group of 3 "},
        {"one = is not enough after two", "YQ=", std::nullopt, "incomplete group of 2 "},
        {"non-ASCII inside the data",
         "aGVs\xC2\xA0"
         "bG8=",
         std::nullopt, "non-ASCII byte (0xC2 at offset 4)"},
        {"non-ASCII even after the padding", "aGk=\xE2\x9C\x93", std::nullopt, "non-ASCII"},
    };
    // On success the error must be empty; on failure the bytes must hold no value, and only a
    // piece of the error text is checked.
    for (const auto& c : cases) {
        const Base64Decoding decoding = decode_base64_lenient(c.text);
        EXPECT_EQ(decoding.bytes, c.bytes) << c.why;
        if (c.bytes) {
            EXPECT_EQ(decoding.error, "") << c.why;
        } else {
            EXPECT_NE(decoding.error.find(c.error_part), std::string::npos)
                << c.why << ": " << decoding.error;
        }
    }
}

// Inputs of 0 to 6 bytes cover every remainder mod 3, and base64_encoded_size must equal the real
// length of each encoding.
TEST(EncodeBase64, MatchesTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64(bytes), text) << bytes;
        EXPECT_EQ(base64_encoded_size(std::string_view(bytes).size()),
                  std::string_view(text).size());
    }
}

TEST(EncodeBase64, EveryByteValueSurvivesTheRoundTrip) {
    std::string all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
    // Lengths 256, 255 and 254 leave remainders 1, 0 and 2 mod 3, so each padding form is decoded
    // back.
    for (std::size_t length : {all.size(), all.size() - 1, all.size() - 2}) {
        const std::string bytes = all.substr(0, length);
        const std::string text = encode_base64(bytes);
        // The encoder must use only the standard alphabet and =, never the URL-safe characters
        // that the lenient decoder skips.
        EXPECT_EQ(text.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(decode_base64_lenient(text).bytes, bytes) << length;
    }
}

}  // namespace
}  // namespace nurvo
