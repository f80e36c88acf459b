/*
 * Pins SYSTEM_PROMPT byte for byte. One test checks its size in bytes and code points, its line
 * count, blank lines and indentation; one checks that apostrophes are plain ASCII; one compares
 * two lines as byte escapes and hashes the whole text. Any edit to the prompt, even to whitespace,
 * fails these tests until the expected numbers are updated.
 */
#include "diagnosis/system_prompt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nurvo {
namespace {

// Splits on '\n' only, so n newlines give n+1 lines, and a text ending in '\n' gives a final empty
// line: "a\nb" becomes {"a", "b"}.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         start = at + 1, at = text.find('\n', start)) {
        lines.emplace_back(text.substr(start, at - start));
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::size_t count_code_points(std::string_view utf8) {
    std::size_t count = 0;
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), which for valid UTF-8 equals
    // the number of code points; a 3-byte character adds 1.
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// 64-bit FNV-1a with its standard offset basis and prime: each byte is XORed in and the hash is
// then multiplied, wrapping modulo 2^64.
std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

TEST(SystemPrompt, HasItsShape) {
    // 2028 bytes for 900 code points means most characters take more than one byte.
    EXPECT_EQ(count_code_points(SYSTEM_PROMPT), 900u);
    EXPECT_EQ(SYSTEM_PROMPT.size(), 2028u);
    EXPECT_NE(SYSTEM_PROMPT.back(), '\n');
    EXPECT_EQ(SYSTEM_PROMPT.find('\r'), std::string_view::npos);

    const auto lines = split_lines(SYSTEM_PROMPT);
    ASSERT_EQ(lines.size(), 14u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool blank = i == 2 || i == 9;
        EXPECT_EQ(lines[i].empty(), blank) << "line " << i + 1;
    }
    EXPECT_EQ(lines[6].substr(0, 4), "   -");
    EXPECT_EQ(lines[7].substr(0, 4), "   -");
    EXPECT_NE(lines[5].substr(0, 1), " ");
}

TEST(SystemPrompt, ApostrophesArePlainAscii) {
    EXPECT_EQ(SYSTEM_PROMPT.find("\xE2\x80\x98"), std::string_view::npos);  // left quote
    EXPECT_EQ(SYSTEM_PROMPT.find("\xE2\x80\x99"), std::string_view::npos);  // right quote
    // The ASCII apostrophe must appear, directly before "AI ".
    EXPECT_NE(SYSTEM_PROMPT.find("'AI "), std::string_view::npos);
}

TEST(SystemPrompt, BytesAreExact) {
    // Written as byte escapes so that the comparison does not depend on how this file is read.
    const auto lines = split_lines(SYSTEM_PROMPT);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[3],
              "\xec\x97\x90\xec\x9d\xb4\xec\xa0\x84\xed\x8a\xb8\x20\xed\x8c\x80\xec\x9d\x98\x20"
              "\xed\x98\x91\xec\x97\x85\x20\xed\x9d\x90\xeb\xa6\x84\x3a");
    EXPECT_EQ(lines[12],
              "\x2d\x20\xeb\xa7\x88\xed\x81\xac\xeb\x8b\xa4\xec\x9a\xb4\x20\xed\x98\x95\xec\x8b"
              "\x9d\xec\x9d\x84\x20\xec\xa0\x81\xea\xb7\xb9\x20\xed\x99\x9c\xec\x9a\xa9\xed\x95"
              "\x98\xec\x97\xac\x20\xea\xb0\x80\xeb\x8f\x85\xec\x84\xb1\x20\xec\x9e\x88\xea\xb2"
              "\x8c\x20\xec\xa0\x95\xeb\xa6\xac\xed\x95\x98\xec\x84\xb8\xec\x9a\x94\x2e");
    // Every other byte is covered by a hash of the whole text.
    EXPECT_EQ(fnv1a_64(SYSTEM_PROMPT), 0x36e635b432057b8dULL);
}

}  // namespace
}  // namespace nurvo
