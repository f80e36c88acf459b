#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "platform/files.h"
#include "runtime/agent_config.h"
#include "runtime/constants.h"
#include "runtime/device_id.h"
#include "runtime/endpoint_url.h"
#include "runtime/installation_settings.h"
#include "runtime/large_json_numbers.h"
#include "runtime/startup.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

using nurvo::testing::TempFolder;

TEST(AgentConfig, FirstStartWritesTheExactDefaultAndLaterStartsLeaveItAlone) {
    TempFolder folder;
    const auto file = folder.path() / "nurvo_care_config.json";
    EXPECT_TRUE(create_default_config_if_absent(file));
    const std::string written = platform::read_file(file);
    EXPECT_EQ(written.size(), 132u);
    EXPECT_EQ(written,
              "{\r\n    \"telegram_token\": \"YOUR_TELEGRAM_BOT_TOKEN\",\r\n    \"telegram_chat_id\": "
              "\"YOUR_TELEGRAM_CHAT_ID\",\r\n    \"interval_seconds\": 10\r\n}");
    EXPECT_EQ(load_config(file)["interval_seconds"], 10);

    platform::write_file(file, "{\"interval_seconds\": 2.5}");
    EXPECT_FALSE(create_default_config_if_absent(file));
    EXPECT_EQ(platform::read_file(file), "{\"interval_seconds\": 2.5}");
}

TEST(AgentConfig, BrokenContentIsRefusedWithAReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "not valid JSON"},
        {"{\"interval_seconds\": ", "not valid JSON"},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"{\"a\": \"\xFF\"}", "not valid JSON"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            parse_config_text(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
    for (const std::string text : {"{}", "[]", "42", "{\"interval_seconds\": \"x\"}"}) {
        EXPECT_NO_THROW(parse_config_text(text)) << text;
    }
}

TEST(AgentConfig, NumbersTooLargeForADoubleReadAsTheLargestDoubleOfTheirSign) {
    constexpr double LARGEST = std::numeric_limits<double>::max();
    const auto config = parse_config_text(
        R"({"telegram_token": 1e400, "limits": [-1.2E+993, 2.5, "1e400", 1e308, 1e-400, )"
        R"(123456789012345678901234567890], "interval_seconds": 5})");
    EXPECT_TRUE(config["telegram_token"].is_number_float());
    EXPECT_EQ(config["telegram_token"].get<double>(), LARGEST);
    const auto& limits = config["limits"];
    EXPECT_EQ(limits[0].get<double>(), -LARGEST);
    EXPECT_EQ(limits[1].get<double>(), 2.5);
    EXPECT_EQ(limits[2], "1e400");  // a text stays as it was
    EXPECT_EQ(limits[3].get<double>(), 1e308);
    EXPECT_EQ(limits[4].get<double>(), 0.0);
    EXPECT_EQ(limits[5].get<double>(), 123456789012345678901234567890.0);
    EXPECT_EQ(config["interval_seconds"], 5);

    // Only valid JSON is taken, large numbers or not: a number is never a key.
    for (const char* text : {R"({"a": 1e400,})", R"({"a": 01e400})", "{1e400:0}", "{-1e400: 1}",
                             R"({"a": {1e999: "b"}})", "[1e400 1]", "[1e400-1]", "[--1e400]",
                             "[1e400.5]", "[1e400e1]"}) {
        EXPECT_THROW(parse_config_text(text), std::runtime_error) << text;
    }
    EXPECT_EQ(clamp_large_json_numbers(R"({"a": [1e308, "1e400", -0.5e-999]})"), std::nullopt);
    EXPECT_EQ(clamp_large_json_numbers(R"(["\"1e400",1E+400,-2e999])"),
              R"(["\"1e400",1.7976931348623157e308,-1.7976931348623157e308])");
}

TEST(AgentConfig, StartupStopsOnAFolderOrAnUnwritablePlaceAndRepairsNothing) {
    TempFolder folder;
    const auto as_folder = folder.path() / "nurvo_care_config.json";
    std::filesystem::create_directory(as_folder);
    EXPECT_THROW(prepare_startup(as_folder, folder.path() / "settings.json"), StartupFailure);
    EXPECT_TRUE(std::filesystem::is_directory(as_folder));

    const auto unreachable = folder.path() / "missing_folder" / "nurvo_care_config.json";
    EXPECT_THROW(prepare_startup(unreachable, folder.path() / "settings.json"), StartupFailure);

    const auto broken = folder.path() / "broken.json";
    platform::write_file(broken, "{oops");
    EXPECT_THROW(prepare_startup(broken, folder.path() / "settings.json"), StartupFailure);
    EXPECT_EQ(platform::read_file(broken), "{oops");
}

TEST(InstallationSettings, MissingValuesAreNamedAndEndpointsDefaultToProduction) {
    const auto empty = parse_installation_settings("{}");
    EXPECT_EQ(empty.missing,
              (std::vector<std::string>{"api_key", "gemini_api_key_fallback", "allowed_origins"}));
    EXPECT_EQ(empty.settings.firestore_base_url, "https://firestore.googleapis.com");
    EXPECT_EQ(empty.settings.public_dns_address, "8.8.8.8");

    const auto full = parse_installation_settings(R"({
        "api_key": "AIzaSyA-abcdefghijklmnopqrstuvwxyz_0123",
        "gemini_api_key_fallback": "AIzaSyB-abcdefghijklmnopqrstuvwxyz_0123",
        "allowed_origins": ["https://care.nurvo.example", "http://localhost:3000"],
        "firestore_base_url": "http://127.0.0.1:9000",
        "speed_test_url": "http://localhost:9001/__down?bytes=2500000",
        "public_dns_address": "127.0.0.1",
        "dns_check_host": "localhost"})");
    EXPECT_TRUE(full.missing.empty());
    EXPECT_EQ(full.settings.allowed_origins.size(), 2u);
    EXPECT_EQ(full.settings.firestore_base_url, "http://127.0.0.1:9000");
    EXPECT_EQ(full.settings.gemini_base_url, "https://generativelanguage.googleapis.com");

    // A missing settings file is not fatal either.
    TempFolder folder;
    EXPECT_EQ(load_installation_settings(folder.path() / "absent.json").missing.size(), 3u);
}

TEST(InstallationSettings, WrongTypesPlainHttpToOtherHostsAndOddKeysStopStartup) {
    const std::string refused[] = {
        "not json",
        "[]",
        R"({"api_key": 5})",
        R"({"allowed_origins": "https://care.nurvo.example"})",
        R"({"allowed_origins": [1]})",
        R"({"firestore_base_url": "http://firestore.googleapis.com"})",
        R"({"gemini_base_url": "http://127.0.0.1.evil.example"})",
        R"({"anydesk_download_url": "ftp://127.0.0.1/AnyDesk.exe"})",
        R"({"speed_test_url": "https://user@evil.example"})",
        R"({"public_dns_address": "dns.google"})",
        R"({"api_key": "abc&mask=1"})",
        R"({"gemini_api_key_fallback": "abc\r\nX-Injected: 1"})",
        R"({"allowed_origins": [], "unused": 1e400})",
        R"({"allowed_origins": ["https://care.nurvo.example/"]})",
        R"({"allowed_origins": ["HTTPS://CARE.NURVO.EXAMPLE"]})",
    };
    for (const auto& text : refused) {
        EXPECT_THROW(parse_installation_settings(text), std::runtime_error) << text;
    }
}

TEST(InstallationSettings, AnOriginThatBrowsersNeverSendStopsStartupNamingTheEntry) {
    TempFolder folder;
    const auto settings = folder.path() / "nurvo_agent_settings.json";
    platform::write_file(settings, R"({"allowed_origins": ["https://care.nurvo.example",
        "https://care.nurvo.example/", "http://127.0.0.1:80", "http://[::1]:8080",
        "http://[::ffff:127.0.0.1]:8080", "http://[1::2::3]"]})");
    try {
        prepare_startup(folder.path() / "nurvo_care_config.json", settings);
        ADD_FAILURE() << "start-up went on";
    } catch (const StartupFailure& failure) {
        const std::string text = failure.what();
        EXPECT_NE(text.find("setting \"allowed_origins\" entry \"https://care.nurvo.example/\" is "
                            "not an origin as a browser sends it: it ends with a slash"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("entry \"http://127.0.0.1:80\""), std::string::npos) << text;
        EXPECT_NE(text.find("entry \"http://[::ffff:127.0.0.1]:8080\" is not an origin as a "
                            "browser sends it: browsers send this IPv6 address as "
                            "[::ffff:7f00:1]"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("entry \"http://[1::2::3]\" is not an origin as a browser sends it: "
                            "the brackets hold no IPv6 address"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("\"https://care.nurvo.example\""), std::string::npos) << text;
        EXPECT_EQ(text.find("\"http://[::1]:8080\""), std::string::npos) << text;
    }
}

TEST(EndpointUrl, LoopbackHostsAreRecognisedExactly) {
    const std::pair<std::string, bool> cases[] = {
        {"https://firestore.googleapis.com", true},  {"http://127.0.0.1:8080/x", true},
        {"http://127.1.2.3", true},                  {"http://[::1]:9000/", true},
        {"http://LOCALHOST:9000", true},             {"http://localhost.evil.example", false},
        {"http://128.0.0.1", false},                 {"http://[::2]", false},
        {"https://", false},                         {"https://host:port", false},
    };
    for (const auto& [url, acceptable] : cases) {
        EXPECT_EQ(is_acceptable_endpoint(url), acceptable) << url;
    }
}

TEST(DeviceId, NodeNumberInDecimalWithTheMulticastFallback) {
    EXPECT_EQ(format_device_id(0x00005E005301ull), "device_1577079553");
    EXPECT_EQ(format_device_id(0xFFFFFFFFFFFFull), "device_281474976710655");
    EXPECT_EQ(compute_device_id(0x00005E005301ull), "device_1577079553");
    for (int i = 0; i < 20; ++i) {
        const auto node = random_multicast_node();
        EXPECT_LT(node, 1ull << 48);
        EXPECT_TRUE(node & (1ull << 40)) << "multicast bit of the first octet";
    }
    const std::string random_id = compute_device_id(std::nullopt);
    EXPECT_EQ(random_id.rfind("device_", 0), 0u);
    EXPECT_LE(random_id.size(), 22u);
}

TEST(Banner, SevenLinesWithTheDeviceIdAndTenMinutes) {
    const auto lines = banner_lines("device_1577079553");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], std::string(52, '='));
    EXPECT_EQ(lines[6], lines[0]);
    EXPECT_EQ(lines[1], "     NURVO AI RORE - INTEGRATED CONSOLE AGENT v2.0");
    EXPECT_EQ(lines[2], "     Device ID: device_1577079553");
    EXPECT_EQ(lines[4],
              "     PC 최적화가 끝나면 잠시 후 자동으로 종료되며, 그 전이라도 10분간 사용하지 않으면 "
              "자동 종료됩니다.");
}

}  // namespace
}  // namespace nurvo
