// The real program, started as a customer would start it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "support/file_bytes.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace nurvo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* ORIGIN = "https://care.nurvo.example";

class AgentE2E : public ::testing::Test {
  protected:
    void SetUp() override { wait_until_port_free(); }

    AgentLaunch launch(const std::filesystem::path& folder) {
        AgentLaunch launch;
        launch.working_directory = folder;
        launch.settings_json = test_settings({ORIGIN});
        return launch;
    }
};

const char* const DEFAULT_CONFIG_BYTES =
    "{\r\n    \"telegram_token\": \"YOUR_TELEGRAM_BOT_TOKEN\",\r\n    \"telegram_chat_id\": "
    "\"YOUR_TELEGRAM_CHAT_ID\",\r\n    \"interval_seconds\": 10\r\n}";

TEST_F(AgentE2E, FirstStartCreatesTheDefaultFileAndGreetsInOrder) {
    TempFolder folder("nurvo_e2e_홍길동");  // a Korean user folder, as customers have
    AgentProcess agent(launch(folder.path()));
    ASSERT_TRUE(agent.wait_for_output("(이 컴퓨터에서만 접근 가능)...")) << agent.output();
    EXPECT_EQ(read_bytes(folder.path() / "nurvo_care_config.json"), DEFAULT_CONFIG_BYTES);

    const std::string expected =
        "[Agent] Created default configuration file: nurvo_care_config.json\n"
        "====================================================\n"
        "     NURVO AI RORE - INTEGRATED CONSOLE AGENT v2.0\n"
        "     Device ID: device_";
    const std::string output = agent.output();
    ASSERT_EQ(output.substr(0, expected.size()), expected) << output;
    const auto id_end = output.find('\n', expected.size());
    const std::string digits = output.substr(expected.size(), id_end - expected.size());
    EXPECT_FALSE(digits.empty());
    EXPECT_LE(digits.size(), 15u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    const std::string banner_rest =
        "     이 창은 진단/최적화 중에만 필요합니다.\n"
        "     PC 최적화가 끝나면 잠시 후 자동으로 종료되며, 그 전이라도 10분간 사용하지 않으면 "
        "자동 종료됩니다.\n"
        "     지금 바로 끄시려면 이 창을 닫으면 됩니다.\n"
        "====================================================\n";
    EXPECT_EQ(output.substr(id_end + 1, banner_rest.size()), banner_rest) << output;
    // The telemetry thread's first line may come before or after the start line.
    EXPECT_NE(output.find("\n[Agent] Starting local API server on 127.0.0.1:8000 "
                          "(이 컴퓨터에서만 접근 가능)...\n",
                          id_end),
              std::string::npos)
        << output;
    ASSERT_TRUE(agent.wait_until_serving());

    // A second agent greets too, then cannot listen and ends with status 1.
    AgentProcess second(launch(folder.path()));
    EXPECT_EQ(second.wait_for_exit(60s), 1) << second.output();
    EXPECT_NE(second.output().find("NURVO AI RORE"), std::string::npos);
    EXPECT_EQ(second.output().find("Created default"), std::string::npos);
    EXPECT_EQ(read_bytes(folder.path() / "nurvo_care_config.json"), DEFAULT_CONFIG_BYTES);
}

TEST_F(AgentE2E, ABrokenConfigurationStopsStartupBeforeTheBannerAndStaysAsItWas) {
    const std::string broken[] = {"", "{\"interval_seconds\": ", "\xEF\xBB\xBF{}"};
    for (const auto& content : broken) {
        TempFolder folder;
        write_bytes(folder.path() / "nurvo_care_config.json", content);
        AgentProcess agent(launch(folder.path()));
        const auto status = agent.wait_for_exit(60s);
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_EQ(agent.output().find("NURVO AI RORE"), std::string::npos) << agent.output();
        EXPECT_NE(agent.output().find("[Agent Error]"), std::string::npos) << agent.output();
        EXPECT_EQ(read_bytes(folder.path() / "nurvo_care_config.json"), content);
    }
}

TEST_F(AgentE2E, MissingSettingsAreNamedAndNeverShowAValue) {
    TempFolder folder;
    AgentLaunch settings_without_keys = launch(folder.path());
    settings_without_keys.settings_json = R"({"allowed_origins": ["https://care.nurvo.example"],
        "gemini_api_key_fallback": "AIzaSecretFallbackKey-0123456789abcdefgh"})";
    AgentProcess agent(settings_without_keys);
    ASSERT_TRUE(agent.wait_until_serving());
    const std::string output = agent.output();
    // The warning says where the file belongs, in full, and where to read how to write it.
    const std::string settings_file =
        AgentProcess::under_wine()
            ? "\\nurvo_agent_settings.json"
            : (agent.install_folder() / "nurvo_agent_settings.json").string();
    EXPECT_NE(output.find("[Agent Warning] Installation setting \"api_key\" is missing from "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(settings_file + "; the features that need it will fail. README.md, "
                                          "section \"Installation settings\", shows how to write "
                                          "the file.\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("gemini_api_key_fallback\" is missing"), std::string::npos);
    EXPECT_EQ(output.find("AIzaSecretFallbackKey"), std::string::npos);
}

TEST_F(AgentE2E, AnOriginThatBrowsersNeverSendStopsStartupNamingTheEntry) {
    TempFolder folder;
    AgentLaunch with_slash = launch(folder.path());
    with_slash.settings_json = test_settings({"https://care.nurvo.example/"});
    AgentProcess agent(with_slash);
    const auto status = agent.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << agent.output();
    EXPECT_EQ(*status, 2);
    const std::string output = agent.output();
    EXPECT_EQ(output.find("NURVO AI RORE"), std::string::npos) << output;
    EXPECT_NE(
        output.find("[Agent Error] Start-up stopped: cannot load the installation settings: "),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("setting \"allowed_origins\" entry \"https://care.nurvo.example/\" is "
                          "not an origin as a browser sends it: it ends with a slash, which "
                          "browsers never send\n"),
              std::string::npos)
        << output;
}

TEST_F(AgentE2E, BookingsAreWrittenExactlyAndWholeUnderConcurrency) {
    TempFolder folder;
    AgentProcess agent(launch(folder.path()));
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();

    const Json booking = {{"name", "홍길동"},
                          {"phone", "010-1234-5678"},
                          {"service_type", "원격 점검"},
                          {"preferred_date", "내일 오전"},
                          {"message", "느려요\n많이"},
                          {"specs", {{"ram", 16}, {"space", 15.8}, {"drive", ""}}}};
    const auto answer =
        send_request(8000, "POST", "/api/request-support",
                     {{"Origin", ORIGIN}, {"Content-Type", "application/json"}}, booking.dump());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("access-control-allow-origin"), ORIGIN);
    EXPECT_EQ(
        answer.body,
        R"({"status":"success","message":"수리 예약이 정상 접수되었습니다.","logged_locally":true})");

    const std::string record = read_bytes(folder.path() / "support_requests.txt");
    const std::string head = "==================================================\r\n[접수 일시] ";
    ASSERT_EQ(record.substr(0, head.size()), head);
    const std::string tail =
        "\r\n[신청 항목] 원격 점검\r\n[성      함] 홍길동\r\n[연 락 처] 010-1234-5678\r\n"
        "[희망 일시] 내일 오전\r\n[고객 메시지] 느려요\r\n많이\r\n[검사된 하드웨어 사양]\r\n"
        "  - CPU: -\r\n  - RAM: 16\r\n  - Drive: \r\n  - Space: 15.8\r\n  - Crashes: -\r\n"
        "==================================================\r\n\r\n";
    EXPECT_EQ(record.substr(head.size() + 19), tail);

    std::vector<std::future<int>> concurrent;
    for (int i = 0; i < 20; ++i) {
        concurrent.push_back(std::async(std::launch::async, [i] {
            const Json body = {{"name", std::string(2000, static_cast<char>('a' + i))},
                               {"phone", "1"},
                               {"service_type", "s"},
                               {"preferred_date", "d"}};
            return send_request(8000, "POST", "/api/request-support",
                                {{"Content-Type", "application/json"}}, body.dump())
                .status;
        }));
    }
    for (auto& status : concurrent) EXPECT_EQ(status.get(), 200);
    const std::string all = read_bytes(folder.path() / "support_requests.txt");
    for (int i = 0; i < 20; ++i) {
        const std::string line = "[성      함] " + std::string(2000, static_cast<char>('a' + i)) +
                                 "\r\n[연 락 처] 1\r\n";
        EXPECT_NE(all.find(line), std::string::npos) << "record " << i << " is not whole";
    }
}

TEST_F(AgentE2E, CrossSiteRequestsAreRefusedAndPreflightsAnswered) {
    TempFolder folder;
    AgentProcess agent(launch(folder.path()));
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();
    const auto preflight = send_request(8000, "OPTIONS", "/api/diagnose",
                                        {{"Origin", ORIGIN},
                                         {"Access-Control-Request-Method", "POST"},
                                         {"Access-Control-Request-Headers", "content-type"},
                                         {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("access-control-allow-origin"), ORIGIN);
    EXPECT_EQ(preflight.header("access-control-allow-private-network"), "true");

    const auto cross_site =
        send_request(8000, "POST", "/api/request-support",
                     {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}},
                     R"({"name":"x","phone":"1","service_type":"s","preferred_date":"d"})");
    EXPECT_EQ(cross_site.status, 403);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "support_requests.txt"));
}

}  // namespace
}  // namespace nurvo::testing
