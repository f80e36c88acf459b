/*
 * Tests look_up_gemini_key, which reads config.json afresh on each call and returns its
 * gemini_api_key or the fallback, and check_gemini_key_sendable, which refuses keys that cannot be
 * sent in a header. Errors are checked not to contain the refused value.
 */
#include "diagnosis/gemini_key.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

const std::string FALLBACK = "fallback-key";

class GeminiKeyLookup : public ::testing::Test {
  protected:
    std::string look_up() { return look_up_gemini_key(config_path_, FALLBACK); }
    void write_config(std::string_view text) { platform::write_file(config_path_, text); }

    testing::TempFolder folder_;
    std::filesystem::path config_path_ = folder_.path() / "config.json";
};

TEST_F(GeminiKeyLookup, AbsentFileGivesTheFallback) { EXPECT_EQ(look_up(), FALLBACK); }

// Only a non-empty string under gemini_api_key in a top-level object replaces the fallback.
// Empty-like values (null, false, 0, 0.0, [], {}) fall back here, as do a missing member, a
// non-object top level, a byte-order mark, broken JSON, invalid UTF-8 and an empty file.
TEST_F(GeminiKeyLookup, OnlyANonEmptyKeyInATopLevelObjectReplacesTheFallback) {
    const std::pair<const char*, std::string> cases[] = {
        {"valid key", R"({"gemini_api_key": "file-key"})"},
        {"empty key", R"({"gemini_api_key": ""})"},
        {"null key", R"({"gemini_api_key": null})"},
        {"false key", R"({"gemini_api_key": false})"},
        {"zero key", R"({"gemini_api_key": 0})"},
        {"zero real key", R"({"gemini_api_key": 0.0})"},
        {"empty array key", R"({"gemini_api_key": []})"},
        {"empty object key", R"({"gemini_api_key": {}})"},
        {"no key member", R"({"api_key": "other"})"},
        {"array at the top", R"([{"gemini_api_key": "file-key"}])"},
        {"text at the top", R"("file-key")"},
        {"byte-order mark", "\xEF\xBB\xBF{\"gemini_api_key\": \"file-key\"}"},
        {"not JSON", R"({"gemini_api_key": "file-key")"},
        {"not UTF-8", "{\"gemini_api_key\": \"file-\xFF\"}"},
        {"empty file", ""},
    };
    for (const auto& [why, text] : cases) {
        write_config(text);
        // Exactly one case, "valid key", expects the key from the file.
        EXPECT_EQ(look_up(), std::string(why) == "valid key" ? "file-key" : FALLBACK) << why;
    }
}

// A folder where the file should be gives the fallback, not an exception.
TEST_F(GeminiKeyLookup, FolderInPlaceOfTheFileGivesTheFallback) {
    std::filesystem::create_directory(config_path_);
    EXPECT_EQ(look_up(), FALLBACK);
}

TEST_F(GeminiKeyLookup, FileIsReadAfreshEveryTime) {
    write_config(R"({"gemini_api_key": "first"})");
    EXPECT_EQ(look_up(), "first");
    write_config(R"({"gemini_api_key": "second", "other": 1})");
    EXPECT_EQ(look_up(), "second");
    std::filesystem::remove(config_path_);
    EXPECT_EQ(look_up(), FALLBACK);
}

TEST_F(GeminiKeyLookup, NonTextKeysAreRefusedWithoutShowingThem) {
    // Non-empty values that are not strings throw instead of falling back. The message must say
    // "not a text" and never repeat the value, such as 73519 or its quoted form.
    for (const char* text : {R"({"gemini_api_key": 73519})", R"({"gemini_api_key": true})",
                             R"({"gemini_api_key": ["73519"]})"}) {
        write_config(text);
        try {
            look_up();
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("not a text"), std::string::npos) << text;
            EXPECT_EQ(std::string(error.what()).find("73519"), std::string::npos) << text;
        }
    }
}

TEST(CheckGeminiKeySendable, RefusesEmptyKeysAndControlCharacters) {
    EXPECT_NO_THROW(check_gemini_key_sendable("AIzaSyExample-key_123"));
    EXPECT_THROW(check_gemini_key_sendable(""), std::runtime_error);
    // CR/LF, a lone LF, a tab and DEL are each refused, and the error text never contains the key.
    for (const char* key : {"key\r\nX-Other: 1", "key\n", "\tkey", "key\x7F"}) {
        try {
            check_gemini_key_sendable(key);
            ADD_FAILURE() << "accepted a key with a control character";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).find(key), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace nurvo
