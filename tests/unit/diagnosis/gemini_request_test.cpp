/*
 * Tests the pieces that build and read Gemini generateContent calls. generate_content_url joins a
 * base address with the model path, and build_generate_content_body writes the turns, with
 * optional inline pictures, as exact JSON text. read_generate_content_reply turns an HTTP status
 * and body into either the reply text or an error message.
 */
#include "diagnosis/gemini_request.h"

#include <gtest/gtest.h>

#include "http_api/answer.h"

namespace nurvo {
namespace {

using http_api::Json;

TEST(GenerateContentUrl, NamesTheModelUnderTheBaseAddress) {
    EXPECT_EQ(generate_content_url(GEMINI_BASE_URL),
              "https://generativelanguage.googleapis.com/v1beta/models/"
              "gemini-2.5-flash:generateContent");
    // Trailing slashes on the base are trimmed, so "//" still gives a single slash before v1beta.
    EXPECT_EQ(generate_content_url("http://127.0.0.1:5123//"),
              "http://127.0.0.1:5123/v1beta/models/gemini-2.5-flash:generateContent");
}

TEST(BuildGenerateContentBody, WritesTurnsPartsAndSettingsOnly) {
    // The picture holds raw bytes; the body carries their base64, so bytes 00 FF 10 become "AP8Q".
    const InlinePicture picture{"image/jpeg", std::string("\x00\xff\x10", 3)};
    std::vector<Turn> turns;
    turns.push_back(Turn{"user", "say \"hi\"\n\\ 안녕"});
    turns.push_back(Turn{"model", ""});
    turns.push_back(Turn{"user", "look", &picture});
    // Comparing exact text pins key order (role before parts, mimeType before data), escaping of
    // quotes, newlines and backslashes, and unescaped non-ASCII text. An empty text still yields a
    // text part, and the picture follows the text in the same turn.
    EXPECT_EQ(build_generate_content_body(turns),
              R"({"contents":[)"
              R"({"role":"user","parts":[{"text":"say \"hi\"\n\\ 안녕"}]},)"
              R"({"role":"model","parts":[{"text":""}]},)"
              R"({"role":"user","parts":[{"text":"look"},)"
              R"({"inlineData":{"mimeType":"image/jpeg","data":"AP8Q"}}]}],)"
              R"("generationConfig":{"maxOutputTokens":8192,"temperature":0.7}})");
}

TEST(BuildGenerateContentBody, EncodesALargePictureAndEscapesTextNextToIt) {
    const std::string quotes(1000, '"');
    // 300001 bytes are 100000 full 3-byte groups plus 1 byte, so the base64 is 100001 groups of 4,
    // or 400004 characters. Each full group of FB bytes encodes as "+/v7", and the lone last byte
    // as "+w==". An empty mimeType is passed through.
    const InlinePicture picture{"", std::string(300001, '\xfb')};
    std::vector<Turn> turns;
    turns.push_back(Turn{"user", quotes, &picture});
    const std::string body = build_generate_content_body(turns);
    const Json parsed = Json::parse(body);
    const std::string& data =
        parsed["contents"][0]["parts"][1]["inlineData"]["data"].get_ref<const std::string&>();
    EXPECT_EQ(data.size(), 400004u);
    EXPECT_EQ(data.substr(0, 8), "+/v7+/v7");
    EXPECT_EQ(data.substr(data.size() - 4), "+w==");
    EXPECT_EQ(parsed["contents"][0]["parts"][1]["inlineData"]["mimeType"], "");
    EXPECT_EQ(parsed["contents"][0]["parts"][0]["text"], std::string(1000, '"'));
}

// text is nullopt when no reply text is expected; error defaults to empty for a successful reply.
struct ReplyCase {
    const char* why;
    int status;
    const char* body;
    std::optional<std::string> text;
    const char* error = "";
};

TEST(ReadGenerateContentReply, TakesTheFirstCandidatesTextOrSaysWhyThereIsNone) {
    // With status 200, the text is the join of the first candidate's non-thought text parts; parts
    // without text, or that are not objects, are skipped, and an empty text still counts. When no
    // text is found, the error adds the finishReason or blockReason if present. Any other status
    // gives an error from error.status and error.message and never yields text, even when a
    // candidate exists.
    const ReplyCase cases[] = {
        {"text parts are joined", 200,
         R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}],"role":"model"},
            "finishReason":"STOP"}],"usageMetadata":{"totalTokenCount":9}})",
         "Hello"},
        {"thoughts are left out", 200,
         R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"답"}]}}]})",
         "답"},
        {"only the first candidate counts", 200,
         R"({"candidates":[{"content":{"parts":[{"text":"one"}]}},
                           {"content":{"parts":[{"text":"two"}]}}]})",
         "one"},
        {"parts without text are passed over", 200,
         R"({"candidates":[{"content":{"parts":[{"functionCall":{}},{"text":"x"},5]}}]})", "x"},
        {"an empty text is still a text", 200,
         R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})", ""},
        {"finish without text", 200, R"({"candidates":[{"finishReason":"SAFETY"}]})", std::nullopt,
         "Gemini's reply holds no generated text (finish reason: SAFETY)"},
        {"blocked prompt", 200, R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})",
         std::nullopt,
         "Gemini's reply holds no generated text (prompt blocked: PROHIBITED_CONTENT)"},
        {"no candidates", 200, R"({"candidates":[]})", std::nullopt,
         "Gemini's reply holds no generated text"},
        {"only thoughts", 200,
         R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true}]}}]})", std::nullopt,
         "Gemini's reply holds no generated text"},
        {"not JSON", 200, "<html>", std::nullopt, "Gemini's reply is not a JSON object"},
        {"refused key", 400,
         R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",
            "status":"INVALID_ARGUMENT"}})",
         std::nullopt,
         "Gemini API error (HTTP 400 INVALID_ARGUMENT): API key not valid. Please pass a valid "
         "API key."},
        {"error without status name", 429, R"({"error":{"message":"Resource exhausted"}})",
         std::nullopt, "Gemini API error (HTTP 429): Resource exhausted"},
        {"error body that is not JSON", 503, "Service Unavailable", std::nullopt,
         "Gemini API error (HTTP 503) without an error message"},
        {"error status with a candidate", 500,
         R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})", std::nullopt,
         "Gemini API error (HTTP 500) without an error message"},
    };
    for (const auto& c : cases) {
        const GeminiReply reply = read_generate_content_reply(c.status, c.body);
        EXPECT_EQ(reply.text, c.text) << c.why;
        EXPECT_EQ(reply.error, c.error) << c.why;
    }
}

}  // namespace
}  // namespace nurvo
