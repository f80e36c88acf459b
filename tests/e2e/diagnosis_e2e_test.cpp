// POST /api/diagnose of the real program against a loopback stand-in for Gemini.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "runtime/constants.h"
#include "support/file_bytes.h"
#include "support/loopback_http_server.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace nurvo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* ORIGIN = "https://care.nurvo.example";
constexpr const char* FALLBACK_KEY = "AIzaGeminiFallback-0123456789abcdefghij";  // test_settings()
constexpr const char* CONFIG_KEY = "AIzaFromConfigJson-0123456789abcdefghijk";

StandInResponse gemini_reply(const std::string& text) {
    StandInResponse answer;
    answer.headers.push_back({"Content-Type", "application/json"});
    answer.body =
        Json{{"candidates",
              {{{"content",
                 {{"role", "model"}, {"parts", {{{"text", text}}, {{"text", " 끝."}}}}}}}}}}
            .dump();
    return answer;
}

class DiagnosisE2E : public ::testing::Test {
  protected:
    void start(LoopbackHttpServer& gemini) {
        wait_until_port_free();
        AgentLaunch launch;
        launch.working_directory = folder.path();
        launch.settings_json = test_settings(
            {ORIGIN}, {{"gemini_base_url", "http://127.0.0.1:" + std::to_string(gemini.port())}});
        agent.emplace(launch);
        ASSERT_TRUE(agent->wait_until_serving()) << agent->output();
    }

    RawResponse diagnose(const Json& body) {
        return send_request(8000, "POST", "/api/diagnose",
                            {{"Origin", ORIGIN}, {"Content-Type", "application/json"}}, body.dump(),
                            60s);
    }

    TempFolder folder;
    std::optional<AgentProcess> agent;
};

TEST_F(DiagnosisE2E, TheConversationReachesGeminiInOrderAndTheReplyComesBack) {
    LoopbackHttpServer gemini([](const RecordedRequest&) { return gemini_reply("## 진단"); });
    write_bytes(folder.path() / "config.json", Json{{"gemini_api_key", CONFIG_KEY}}.dump());
    start(gemini);

    const Json body = {{"message", "화면이 파랗게 변해요"},
                       {"history",
                        {{{"role", "user"}, {"content", "안녕하세요"}},
                         {{"role", "USER"}, {"content", "previous answer"}}}},
                       {"image_data", "data:image/jpeg;base64,/9j/\n4AA="}};
    const auto answer = diagnose(body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("access-control-allow-origin"), ORIGIN);
    EXPECT_EQ(Json::parse(answer.body), (Json{{"response", "## 진단 끝."}}));

    ASSERT_EQ(gemini.request_count(), 1u);
    const auto sent = gemini.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(sent.header("x-goog-api-key"), CONFIG_KEY);
    const Json request = Json::parse(sent.body);
    const auto& contents = request["contents"];
    ASSERT_EQ(contents.size(), 4u);
    EXPECT_EQ(contents[0]["role"], "user");
    const std::string prompt = contents[0]["parts"][0]["text"];
    EXPECT_EQ(prompt.rfind("당신은 20년 경력의 베테랑 하드웨어 엔지니어", 0), 0u);
    EXPECT_EQ(contents[1]["role"], "user");
    EXPECT_EQ(contents[1]["parts"][0]["text"], "안녕하세요");
    EXPECT_EQ(contents[2]["role"], "model");
    EXPECT_EQ(contents[3]["role"], "user");
    EXPECT_EQ(contents[3]["parts"][0]["text"], "화면이 파랗게 변해요");
    EXPECT_EQ(contents[3]["parts"][1]["inlineData"]["mimeType"], "image/jpeg");
    EXPECT_EQ(contents[3]["parts"][1]["inlineData"]["data"], "/9j/4AA=");
    EXPECT_EQ(request["generationConfig"]["maxOutputTokens"], 8192);
    EXPECT_EQ(request["generationConfig"]["temperature"], 0.7);
    EXPECT_EQ(sent.target.find("key"), std::string::npos);
}

TEST_F(DiagnosisE2E, AnErrorAnswerBecomesA500WithoutTheKey) {
    LoopbackHttpServer gemini([](const RecordedRequest&) {
        StandInResponse answer;
        answer.status = 400;
        answer.body = std::string(R"({"error":{"code":400,"message":"API key not valid: )") +
                      FALLBACK_KEY + R"(","status":"INVALID_ARGUMENT"}})";
        return answer;
    });
    start(gemini);
    const auto answer = diagnose({{"message", "hi"}});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.header("access-control-allow-origin"), ORIGIN);
    const std::string detail = Json::parse(answer.body)["detail"];
    EXPECT_NE(detail.find("API key not valid"), std::string::npos) << detail;
    EXPECT_EQ(answer.body.find(FALLBACK_KEY), std::string::npos);
    EXPECT_EQ(agent->output().find(FALLBACK_KEY), std::string::npos);
    EXPECT_EQ(gemini.requests().front().header("x-goog-api-key"), FALLBACK_KEY);
}

TEST_F(DiagnosisE2E, ASlowReplyDoesNotHoldUpThePcCheck) {
    LoopbackHttpServer gemini([](const RecordedRequest&) {
        StandInResponse answer = gemini_reply("늦은 답");
        answer.delay = 8s;
        return answer;
    });
    start(gemini);
    auto slow = std::async(std::launch::async, [this] {
        return diagnose({{"message", "느려요"}});
    });
    std::this_thread::sleep_for(500ms);
    const auto started = std::chrono::steady_clock::now();
    const auto check = send_request(8000, "GET", "/api/pc-check", {{"Origin", ORIGIN}}, {}, 30s);
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout)
        << "the PC check was answered only after the diagnosis";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 7s);
    EXPECT_EQ(slow.get().status, 200);
}

// More diagnoses at once than the agent holds connections, against a Gemini that holds every
// call: those past the bound are answered 503 at once through the layers, none waits in a
// queue holding its connection, and the page's PC check on a new connection is answered.
TEST_F(DiagnosisE2E, AFloodOfDiagnosesNeverLocksThePageOut) {
    constexpr size_t FLOOD = 600;  // the agent holds at most 512 connections
    constexpr size_t BOUND = DIAGNOSIS_WORKER_THREADS;
    std::optional<LoopbackHttpServer> gemini;
    gemini.emplace([](const RecordedRequest&) {
        StandInResponse answer;
        answer.never_answer = true;
        return answer;
    });
    start(*gemini);

    const std::string body = R"({"message":"flood"})";
    const std::string request = "POST /api/diagnose HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nOrigin: " +
                                std::string(ORIGIN) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
    std::vector<PolledConnection> flood(FLOOD);
    struct CloseAll {
        std::vector<PolledConnection>& flood;
        ~CloseAll() { close_connections(flood); }
    } close_all{flood};
    for (auto& c : flood) {
        c.fd = connect_nonblocking(8000);
        c.out = request;
    }
    const auto still_open = [&flood] {
        return static_cast<size_t>(std::count_if(
            flood.begin(), flood.end(), [](const PolledConnection& c) { return !c.closed; }));
    };
    // Settled once only the diagnoses on Gemini are still open (never, if the rest queue).
    drive_connections(flood, 30s,
                      [&] { return gemini->request_count() >= BOUND && still_open() <= BOUND; });

    size_t refused = 0;
    size_t unanswered = 0;
    for (const auto& c : flood) {
        if (!c.closed) continue;
        if (c.status() == 0) {
            ++unanswered;  // closed before its request was read: it never ran
            continue;
        }
        ++refused;
        EXPECT_EQ(c.status(), 503) << c.in;
        const std::string head = c.head();
        EXPECT_NE(head.find("\r\naccess-control-allow-origin: " + std::string(ORIGIN)),
                  std::string::npos)
            << c.in;
        EXPECT_NE(head.find("\r\naccess-control-allow-private-network: true"), std::string::npos)
            << c.in;
        const Json detail = Json::parse(c.body(), nullptr, false);
        EXPECT_TRUE(detail.is_object() && detail.size() == 1 && detail.contains("detail") &&
                    detail.at("detail").is_string())
            << c.in;
    }
    EXPECT_EQ(gemini->request_count(), BOUND);
    EXPECT_EQ(still_open(), BOUND) << "diagnoses wait beyond those on Gemini, holding connections";
    EXPECT_EQ(refused + unanswered, FLOOD - BOUND);
    EXPECT_GT(refused, 0u);

    int status = 0;
    EXPECT_NO_THROW(status = send_request(8000, "GET", "/api/pc-check", {{"Origin", ORIGIN}}, {},
                                          90s)
                                 .status)
        << "the PC check got no answer";
    EXPECT_EQ(status, 200);

    // Once Gemini goes away the waiting diagnoses end, and their places are free again.
    gemini.reset();
    drive_connections(flood, 30s, [&] { return still_open() == 0; });
    EXPECT_EQ(still_open(), 0u);
    const auto after = diagnose({{"message", "again"}});
    EXPECT_EQ(after.status, 500) << after.body;  // tried, and found no Gemini
}

}  // namespace
}  // namespace nurvo::testing
