/*
 * Tests diagnose_pc end to end through the DiagnosePc fixture. Each test builds a request with
 * DiagnoseRequest::from_json and runs the handler with DiagnosisSettings whose transport lambda
 * records every outgoing HttpRequest in calls_ and answers through respond_, while standard output
 * is captured into printed_. Tests then check the answer's status and body, the recorded
 * generateContent call (URL, headers, JSON body) and any printed line. Cases cover the
 * history-to-turn rule, picture decoding, error answers that mask the key, reading the key from
 * config.json on each request, and overlapping calls on separate threads.
 */
#include "diagnosis/diagnose_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "diagnosis/system_prompt.h"
#include "platform/files.h"
#include "platform/system_error_text.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

using http_api::Json;

const std::string FALLBACK_KEY = "AIzaFallback-0123456789";
const std::string BASE_URL = "http://127.0.0.1:5171";
const std::string GENERATE_CONTENT_URL =
    "http://127.0.0.1:5171/v1beta/models/gemini-2.5-flash:generateContent";

// Builds a 200 response in generateContent reply shape: one candidate with role "model" and
// finishReason STOP, holding one text part per argument in order. The handler is expected to join
// the parts, so {"진단", " 결과"} becomes "진단 결과".
platform::HttpResponse text_reply(std::initializer_list<std::string> parts) {
    Json reply_parts = Json::array();
    for (const auto& part : parts) reply_parts.push_back({{"text", part}});
    const Json reply = {
        {"candidates", Json::array({{{"content", {{"parts", reply_parts}, {"role", "model"}}},
                                     {"finishReason", "STOP"}}})}};
    return {200, reply.dump()};
}

// Runs the handler with a stand-in transport that records every call and answers as told.
class DiagnosePc : public ::testing::Test {
  protected:
    // A body that fails from_json records a test failure and returns a default Answer without
    // running the handler. The transport lambda captures this, so respond_ is read at call time;
    // replacing respond_ between runs, as the failure cases do, takes effect on the next run.
    http_api::Answer diagnose(const Json& body, const std::string& fallback_key = FALLBACK_KEY) {
        http_api::ValidationProblems problems;
        const auto request = DiagnoseRequest::from_json(body, problems);
        EXPECT_TRUE(request) << body.dump();
        if (!request) return {};
        const DiagnosisSettings settings{BASE_URL, fallback_key, config_path_,
                                         [this](const platform::HttpRequest& call) {
                                             calls_.push_back(call);
                                             return respond_(call);
                                         }};
        // Cleared on each run so calls_, sent_body and sent_header see only this run's calls, even
        // when one test calls diagnose in a loop.
        calls_.clear();
        ::testing::internal::CaptureStdout();
        http_api::Answer answer = diagnose_pc(*request, settings);
        // The capture brackets only the handler call, so printed_ holds exactly what diagnose_pc
        // wrote, such as the one-line picture failure.
        printed_ = ::testing::internal::GetCapturedStdout();
        return answer;
    }

    // Reads the first recorded call; calls_.at throws when no call was made, so use this only
    // where a call is expected.
    Json sent_body() const { return Json::parse(calls_.at(0).body); }
    Json sent_turns() const { return sent_body().at("contents"); }
    // Matches the header name exactly and case-sensitively, and fails the test unless it appears
    // exactly once, so a missing or doubled key header is caught.
    std::string sent_header(std::string_view name) const {
        std::string value;
        int count = 0;
        for (const auto& header : calls_.at(0).headers) {
            if (header.name == name) {
                value = header.value;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << name;
        return value;
    }

    testing::TempFolder folder_;
    std::filesystem::path config_path_ = folder_.path() / "config.json";
    // Default reply used unless a test assigns its own respond_.
    std::function<platform::HttpResponse(const platform::HttpRequest&)> respond_ =
        [](const platform::HttpRequest&) {
            return text_reply({"진단", " 결과"});
        };
    std::vector<platform::HttpRequest> calls_;
    std::string printed_;
};

TEST_F(DiagnosePc, SendsOneGenerateContentCallAndAnswersWithItsText) {
    const auto answer = diagnose({{"message", "컴퓨터가 느려요"}});
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, Json({{"response", "진단 결과"}}));
    EXPECT_EQ(printed_, "");

    ASSERT_EQ(calls_.size(), 1u);
    const auto& call = calls_[0];
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.url, GENERATE_CONTENT_URL);
    EXPECT_EQ(sent_header("x-goog-api-key"), FALLBACK_KEY);
    EXPECT_EQ(sent_header("Content-Type"), "application/json");
    // The key travels only in the header; the body must not contain it anywhere.
    EXPECT_EQ(call.body.find(FALLBACK_KEY), std::string::npos);
    EXPECT_GE(call.timeout, std::chrono::milliseconds(std::chrono::seconds(120)));

    // Only the conversation and the generation settings: no system instruction, safety
    // settings or tools.
    const Json expected = {
        {"contents",
         Json::array(
             {{{"role", "user"}, {"parts", Json::array({{{"text", SYSTEM_PROMPT}}})}},
              {{"role", "user"}, {"parts", Json::array({{{"text", "컴퓨터가 느려요"}}})}}})},
        {"generationConfig", {{"maxOutputTokens", 8192}, {"temperature", 0.7}}}};
    EXPECT_EQ(sent_body(), expected);
}

// Only the exact text "user" gives a user turn. Every other role, including "User", "user " with a
// trailing space, a number or an absent role, becomes "model". Extra members such as "time" are
// ignored, and empty content still yields a turn. The system prompt leads as a user turn and the
// new message closes the list, hence history.size() + 2 turns.
TEST_F(DiagnosePc, HistoryBecomesTurnsByTheExactRoleRule) {
    const Json history = Json::parse(R"([
        {"role": "user", "content": "u1"},
        {"role": "User", "content": "m1"},
        {"role": "model", "content": "m2"},
        {"role": "assistant", "content": "m3"},
        {"role": 5, "content": "m4"},
        {"content": "m5"},
        {"role": "user ", "content": "m6"},
        {"role": "user", "content": "", "time": 3}
    ])");
    const auto answer = diagnose({{"message", "new"}, {"history", history}});
    EXPECT_EQ(answer.status, 200u);
    const Json turns = sent_turns();
    ASSERT_EQ(turns.size(), history.size() + 2);
    const char* roles[] = {"user",  "user",  "model", "model", "model",
                           "model", "model", "model", "user",  "user"};
    // nullptr marks the leading system prompt turn, whose text is SYSTEM_PROMPT.
    const char* texts[] = {nullptr, "u1", "m1", "m2", "m3", "m4", "m5", "m6", "", "new"};
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(turns[i]["role"], roles[i]) << i;
        ASSERT_EQ(turns[i]["parts"].size(), 1u) << i;
        EXPECT_EQ(turns[i]["parts"][0]["text"], texts[i] ? texts[i] : std::string(SYSTEM_PROMPT))
            << i;
    }
}

TEST_F(DiagnosePc, PictureIsSentAsInlineDataOrDroppedWithOneLine) {
    struct Case {
        std::string image_data;
        const char* mime_type;  // nullptr: no picture part
        const char* data;
        const char* printed;
    };
    const std::string failed = "[-] Failed to parse base64 image: ";
    // Empty image_data adds no part, and bare base64 is sent as image/png. Otherwise the data URL
    // header supplies the media type, even an empty one. The data sent is the base64 of the
    // decoded bytes, so CR, LF and spaces vanish, text after padding ("YQ==rest") is cut, and a
    // stray '=' inside ("YW=Jj") is dropped. An unreadable picture is left out; the answer stays
    // 200, and the failed prefix plus the reason is printed once.
    const Case cases[] = {
        {"", nullptr, nullptr, ""},
        {"aGVsbG8=", "image/png", "aGVsbG8=", ""},
        {"data:image/jpeg;base64,aGVs\r\nbG8=\r\n", "image/jpeg", "aGVsbG8=", ""},
        {"data:image/webp,YW J\nj", "image/webp", "YWJj", ""},
        {"data:;base64,YQ==rest", "", "YQ==", ""},
        {"data:image/png;base64,YW=Jj", "image/png", "YWJj", ""},
        {"image/jpeg;base64,aGVsbG8=", nullptr, nullptr,
         "data URL header has no ':' before the media type"},
        {"data:image/png;base64,YWJjZ", nullptr, nullptr,
         "base64 data ends in an incomplete group of 1 character"},
        {"data:image/png;base64,aGk=\xC3\xA9", nullptr, nullptr,
         "base64 text holds a non-ASCII byte (0xC3 at offset 4)"},
    };
    for (const auto& c : cases) {
        const auto answer = diagnose({{"message", "화면"}, {"image_data", c.image_data}});
        EXPECT_EQ(answer.status, 200u) << c.image_data;
        // An empty printed text means no line is expected.
        EXPECT_EQ(printed_, *c.printed ? failed + c.printed + "\n" : "") << c.image_data;
        const Json turns = sent_turns();
        ASSERT_EQ(turns.size(), 2u);
        const Json& parts = turns[1]["parts"];
        EXPECT_EQ(turns[1]["role"], "user");
        EXPECT_EQ(parts[0], Json({{"text", "화면"}})) << c.image_data;
        if (c.mime_type) {
            ASSERT_EQ(parts.size(), 2u) << c.image_data;
            EXPECT_EQ(parts[1],
                      Json({{"inlineData", {{"mimeType", c.mime_type}, {"data", c.data}}}}))
                << c.image_data;
        } else {
            EXPECT_EQ(parts.size(), 1u) << c.image_data;
        }
    }
}

TEST_F(DiagnosePc, FailuresBecomeErrorAnswersThatNeverShowTheKey) {
    struct Case {
        const char* why;
        std::function<platform::HttpResponse(const platform::HttpRequest&)> respond;
        std::string detail;
    };
    const Case cases[] = {
        {"refused key echoed by the service",
         [](const platform::HttpRequest& call) {
             // The service echoes the header at index 1 into its message; the expected detail
             // shows that value replaced by ***.
             const Json error = {{"error",
                                  {{"code", 400},
                                   {"message", "API key " + call.headers[1].value + " not valid."},
                                   {"status", "INVALID_ARGUMENT"}}}};
             return platform::HttpResponse{400, error.dump()};
         },
         "Gemini API error (HTTP 400 INVALID_ARGUMENT): API key *** not valid."},
        {"network failure",
         [](const platform::HttpRequest&) -> platform::HttpResponse {
             throw platform::SystemError("connect(127.0.0.1:5171): Connection refused (111)");
         },
         "connect(127.0.0.1:5171): Connection refused (111)"},
        {"failure text that carries the key",
         [](const platform::HttpRequest& call) -> platform::HttpResponse {
             // The key appears twice, and both copies must be masked in the detail.
             throw platform::SystemError("send(" + call.url + "?key=" + FALLBACK_KEY +
                                         "&k=" + FALLBACK_KEY + "): timed out");
         },
         "send(" + GENERATE_CONTENT_URL + "?key=***&k=***): timed out"},
        {"reply without text",
         [](const platform::HttpRequest&) {
             return platform::HttpResponse{200, R"({"candidates":[{"finishReason":"SAFETY"}]})"};
         },
         "Gemini's reply holds no generated text (finish reason: SAFETY)"},
    };
    for (const auto& c : cases) {
        respond_ = c.respond;
        const auto answer = diagnose({{"message", "m"}});
        EXPECT_EQ(answer.status, 500u) << c.why;
        EXPECT_EQ(answer.body, Json({{"detail", c.detail}})) << c.why;
        // Exactly one call per request: a failure is not retried.
        EXPECT_EQ(calls_.size(), 1u) << c.why;
        // Failures go into the 500 answer's detail; nothing is printed.
        EXPECT_EQ(printed_, "") << c.why;
    }
}

// A history item that is not an object, or whose content is missing or not a string, ends the
// request with 500 and a detail naming its index, before any call is made. A missing role is
// accepted, as the previous test shows.
TEST_F(DiagnosePc, UnreadableHistoryItemsEndTheRequestBeforeTheCall) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"role": "user", "content": "a"}, "text"])", "history[1] is not an object"},
        {R"([null])", "history[0] is not an object"},
        {R"([["user", "a"]])", "history[0] is not an object"},
        {R"([{"role": "user"}])", "history[0].content is not a text"},
        {R"([{"role": "model", "content": {"text": "a"}}])", "history[0].content is not a text"},
        {R"([{"role": "model", "content": null}])", "history[0].content is not a text"},
    };
    for (const auto& [history, detail] : cases) {
        const auto answer = diagnose({{"message", "m"}, {"history", Json::parse(history)}});
        EXPECT_EQ(answer.status, 500u) << history;
        EXPECT_EQ(answer.body, Json({{"detail", detail}})) << history;
        EXPECT_TRUE(calls_.empty()) << history;

        // The history is read before the picture: an unreadable picture beside it is never
        // decoded, so it has no line of its own.
        const auto with_picture = diagnose({{"message", "m"},
                                            {"history", Json::parse(history)},
                                            {"image_data", "data:image/png;base64,YWJjZ"}});
        EXPECT_EQ(with_picture.body, Json({{"detail", detail}})) << history;
        EXPECT_EQ(printed_, "") << history;
    }
}

// config.json is read on each request, so rewriting it between runs changes the key sent. A
// non-empty string in a top-level object wins. An empty key, a top-level array or a file starting
// with a UTF-8 byte-order mark falls back to the settings key.
TEST_F(DiagnosePc, KeyComesFromConfigJsonReadForEveryRequest) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"gemini_api_key": "file-key-1"})", "file-key-1"},
        {R"({"gemini_api_key": "file-key-2"})", "file-key-2"},
        {R"({"gemini_api_key": ""})", FALLBACK_KEY},
        {R"([{"gemini_api_key": "file-key-3"}])", FALLBACK_KEY},
        {"\xEF\xBB\xBF{\"gemini_api_key\": \"file-key-4\"}", FALLBACK_KEY},
    };
    for (const auto& [config, key] : cases) {
        platform::write_file(config_path_, config);
        const auto answer = diagnose({{"message", "m"}});
        EXPECT_EQ(answer.status, 200u) << config;
        EXPECT_EQ(sent_header("x-goog-api-key"), key) << config;
        // The key must never appear in the URL, for example as a query parameter.
        EXPECT_EQ(calls_[0].url.find(key), std::string::npos) << config;
        EXPECT_EQ(printed_, "") << config;
    }
}

// With no file and an empty fallback, the request ends with "No Gemini API key". A non-string key
// is an error even when a fallback exists. A key with control characters is refused, and its text,
// including the injected header line, never shows in the detail.
TEST_F(DiagnosePc, UnusableKeysEndTheRequestBeforeTheCall) {
    struct Case {
        const char* config;  // nullptr: no config.json
        std::string fallback;
        const char* detail_part;
    };
    const Case cases[] = {
        {nullptr, "", "No Gemini API key"},
        {R"({"gemini_api_key": ""})", "", "No Gemini API key"},
        {R"({"gemini_api_key": 42})", FALLBACK_KEY, "gemini_api_key in config.json is not a text"},
        {R"({"gemini_api_key": "k1\r\nX-Injected: yes"})", FALLBACK_KEY, "control character"},
    };
    for (const auto& c : cases) {
        // The file is removed on every pass so that a case with a nullptr config runs with no
        // file.
        std::filesystem::remove(config_path_);
        if (c.config) platform::write_file(config_path_, c.config);
        const auto answer = diagnose({{"message", "m"}}, c.fallback);
        EXPECT_EQ(answer.status, 500u) << c.detail_part;
        const std::string detail = answer.body.value("detail", "");
        EXPECT_NE(detail.find(c.detail_part), std::string::npos) << detail;
        EXPECT_EQ(detail.find("X-Injected"), std::string::npos) << detail;
        EXPECT_TRUE(calls_.empty()) << c.detail_part;
    }
}

}  // namespace
}  // namespace nurvo

namespace nurvo {
namespace {

// The page may send a new question while an earlier one still waits for Gemini: the calls
// overlap on worker threads, and each answer must carry its own reply.
TEST(DiagnosePcConcurrency, OverlappingDiagnosesEachGetTheirOwnReply) {
    testing::TempFolder folder;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    const DiagnosisSettings settings{
        BASE_URL, FALLBACK_KEY, folder.path() / "config.json",
        [&](const platform::HttpRequest& call) {
            // in_flight counts calls currently inside the transport. The loop raises
            // most_in_flight to now; compare_exchange_weak reloads seen on failure, and the loop
            // stops once seen is at least now.
            const int now = ++in_flight;
            for (int seen = most_in_flight;
                 seen < now && !most_in_flight.compare_exchange_weak(seen, now);) {
            }
            // The sleep holds each call open so that calls started together overlap inside the
            // transport.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            --in_flight;
            const Json sent = Json::parse(call.body);
            // The reply echoes the last turn's text, so each answer can be matched to its own
            // question.
            const std::string question = sent["contents"].back()["parts"][0]["text"];
            return text_reply({"re: ", question});
        }};
    constexpr int CALLS = 8;
    std::vector<std::future<http_api::Answer>> answers;
    for (int i = 0; i < CALLS; ++i) {
        // std::launch::async forces each diagnosis onto its own thread; the picture makes every
        // call decode one as well.
        answers.push_back(std::async(std::launch::async, [&settings, i] {
            http_api::ValidationProblems problems;
            const auto request =
                DiagnoseRequest::from_json(Json{{"message", "question " + std::to_string(i)},
                                                {"image_data", "data:image/png;base64,aGVsbG8="}},
                                           problems);
            return diagnose_pc(*request, settings);
        }));
    }
    for (int i = 0; i < CALLS; ++i) {
        const auto answer = answers[i].get();
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, Json({{"response", "re: question " + std::to_string(i)}}));
    }
    // A peak above 1 proves the calls really overlapped, so matching replies shows that answers do
    // not cross.
    EXPECT_GT(most_in_flight.load(), 1) << "the calls never overlapped";
}

}  // namespace
}  // namespace nurvo
