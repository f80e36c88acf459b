#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "runtime/installation_settings.h"
#include "runtime/settings_check.h"
#include "runtime/startup.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

using nurvo::testing::TempFolder;

constexpr const char* FIRESTORE_KEY = "AIzaSyA-abcdefghijklmnopqrstuvwxyz_0123";
constexpr const char* GEMINI_KEY = "AIzaSyB-abcdefghijklmnopqrstuvwxyz_0123";

std::string all_lines(const SettingsCheck& check) {
    std::string text;
    for (const auto& line : check.lines) text += line + "\n";
    return text;
}

// The line with which the agent's own start-up stops on `settings`.
std::string agent_stop_line(const TempFolder& folder, const std::filesystem::path& settings) {
    try {
        prepare_startup(folder.path() / "nurvo_care_config.json", settings);
    } catch (const StartupFailure& failure) {
        return startup_stopped_line(failure.what());
    }
    return "(start-up went on)";
}

class SettingsCheckFile : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& content) {
        const auto file = folder_.path() / "nurvo_agent_settings.json";
        platform::write_file(file, content);
        return file;
    }
    TempFolder folder_;
};

TEST_F(SettingsCheckFile, AGoodFileIsReadyWithEveryMemberDescribedAndNoKeyShown) {
    const auto file = write(std::string(R"({"api_key": ")") + FIRESTORE_KEY +
                            R"(", "gemini_api_key_fallback": ")" + GEMINI_KEY + R"(",
        "allowed_origins": ["https://care.nurvo.example", "http://127.0.0.1:8080"],
        "firestore_base_url": "https://firestore.staging.nurvo.example",
        "anydesk_download_url": "http://127.0.0.1:9000/AnyDesk.exe"})");
    const SettingsCheck check = check_settings_file(file);
    const std::string text = all_lines(check);
    EXPECT_EQ(check.verdict, SettingsVerdict::ready) << text;
    EXPECT_EQ(text.find("AIzaSy"), std::string::npos) << text;
    for (const char* expected : {
             "  api_key: present, 39 characters in the form of a Google API key (value not "
             "shown)\n",
             "  gemini_api_key_fallback: present, 39 characters",
             "  allowed_origins: 2 entries\n",
             "    \"http://127.0.0.1:8080\": an origin in the form browsers send\n",
             "  firestore_base_url: \"https://firestore.staging.nurvo.example\" (set; https)\n",
             "  gemini_base_url: \"https://generativelanguage.googleapis.com\" (default: the "
             "production endpoint)\n",
             "  anydesk_download_url: \"http://127.0.0.1:9000/AnyDesk.exe\" (set; http to a "
             "loopback host)\n",
             "  public_dns_address: \"8.8.8.8\" (default)\n",
             "  dns_check_host: \"www.google.com\" (default)\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
    EXPECT_EQ(check.lines.back(), "Ready: the agent would start with every setting in place.");
}

TEST_F(SettingsCheckFile, EachFaultIsRefusedInTheWordsStartupStopsWith) {
    const std::string keys = std::string(R"("api_key": ")") + FIRESTORE_KEY +
                             R"(", "gemini_api_key_fallback": ")" + GEMINI_KEY + R"(", )";
    const std::pair<std::string, std::string> cases[] = {
        {"{oops", "  REFUSED: not valid JSON"},
        {R"(["https://care.nurvo.example"])", "  REFUSED: the top level is not a JSON object"},
        {R"({"api_key": 5})", "  api_key: REFUSED: setting \"api_key\" must be a text"},
        {R"({"gemini_api_key_fallback": "AIza&secret=1"})",
         "  gemini_api_key_fallback: REFUSED: setting \"gemini_api_key_fallback\" holds characters "
         "that no API key has"},
        {"{" + keys + R"("allowed_origins": ["https://care.nurvo.example/"]})",
         "    \"https://care.nurvo.example/\": REFUSED: not an origin as a browser sends it: it "
         "ends with a slash"},
        {"{" + keys + R"("allowed_origins": "https://care.nurvo.example"})",
         "  allowed_origins: REFUSED: setting \"allowed_origins\" must be an array of texts"},
        {"{" + keys +
             R"("allowed_origins": ["https://a.example"], "gemini_base_url": "http://gemini.example"})",
         "  gemini_base_url: REFUSED: setting \"gemini_base_url\" must be an https URL"},
        {R"({"public_dns_address": "dns.google"})",
         "  public_dns_address: REFUSED: setting \"public_dns_address\" must be a dotted IPv4"},
        {R"({"dns_check_host": ""})",
         "  dns_check_host: REFUSED: setting \"dns_check_host\" must not be empty"},
        // The parser's message would end with the text it read last: here, the key.
        {"{\"api_key\": \"AIzaSecretValue-0123\n\"}", "  REFUSED: not valid JSON"},
    };
    for (const auto& [content, expected] : cases) {
        const auto file = write(content);
        const SettingsCheck check = check_settings_file(file);
        const std::string text = all_lines(check);
        EXPECT_EQ(check.verdict, SettingsVerdict::refused) << text;
        EXPECT_NE(text.find(expected + ""), std::string::npos) << expected << "\nin:\n" << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
        ASSERT_GE(check.lines.size(), 2u);
        EXPECT_EQ(check.lines[check.lines.size() - 2],
                  "Refused. The agent would stop at start-up with:");
        EXPECT_EQ(check.lines.back(), agent_stop_line(folder_, file)) << content;
    }
}

TEST_F(SettingsCheckFile, MissingDoubtfulAndUnknownSettingsLetTheAgentStartButAreNotReady) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"allowed_origins": []})",
         "  api_key: MISSING: every telemetry upload to Firestore fails"},
        {R"({"allowed_origins": []})", "  allowed_origins: MISSING: every request from a web page"},
        {R"({"api_key": "AIza-short"})",
         "  api_key: DOUBTFUL: present, 10 characters (value not shown); a Google API key has 39"},
        {R"({"allowed_origin": ["https://care.nurvo.example"]})",
         "  \"allowed_origin\": IGNORED: not a setting the agent reads"},
    };
    for (const auto& [content, expected] : cases) {
        const auto file = write(content);
        const SettingsCheck check = check_settings_file(file);
        const std::string text = all_lines(check);
        EXPECT_EQ(check.verdict, SettingsVerdict::incomplete) << text;
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
        EXPECT_EQ(text.find("AIza-short"), std::string::npos) << text;
    }
}

TEST_F(SettingsCheckFile, AMissingFileShowsTheAgentsOwnWarningsAndAFolderIsRefused) {
    const auto absent = folder_.path() / "nurvo_agent_settings.json";
    const SettingsCheck check = check_settings_file(absent);
    EXPECT_EQ(check.verdict, SettingsVerdict::incomplete);
    const std::string shown = platform::path_to_utf8(absent);
    EXPECT_EQ(check.lines[1], "  not found: the agent starts without it");
    const std::string text = all_lines(check);
    for (const char* name : {"api_key", "gemini_api_key_fallback", "allowed_origins"}) {
        EXPECT_NE(text.find(missing_setting_line(name, shown) + "\n"), std::string::npos) << text;
    }

    const SettingsCheck renamed = check_settings_file(folder_.path() / "settings.prod.json");
    EXPECT_EQ(renamed.lines[1],
              "  note: the agent reads only a file named nurvo_agent_settings.json beside the "
              "program");

    std::filesystem::create_directory(absent);
    const SettingsCheck folder_check = check_settings_file(absent);
    EXPECT_EQ(folder_check.verdict, SettingsVerdict::refused);
    EXPECT_EQ(folder_check.lines[1], "  cannot be read");
    EXPECT_EQ(folder_check.lines.back(), agent_stop_line(folder_, absent));
}

}  // namespace
}  // namespace nurvo
