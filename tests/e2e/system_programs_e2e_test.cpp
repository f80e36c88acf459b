// nurvo_agent.exe under Wine with programs named powershell.exe and ipconfig.exe planted where
// a search by name looks first: the folder of the agent's executable and its working
// directory (on a customer's PC, often the Downloads folder). The PC check and the clean-up
// must run Windows' own programs from the system folder, never the planted ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "e2e/windows_stand_ins.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace nurvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* ORIGIN = "https://care.nurvo.example";

std::string file_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string result = text.str();
    std::erase(result, '\r');
    return result;
}

// Only Windows looks for programs this way.
TEST(SystemProgramsE2EUnderWine, ProgramsPlantedBesideTheAgentOrInItsWorkingDirectoryNeverRun) {
    wait_until_port_free();
    install_system_stand_ins();
    TempFolder working("nurvo_e2e_planted");
    const fs::path mark = working.path() / "planted_program_ran.txt";
    const fs::path record = working.path() / "system_stand_in_arguments.txt";

    AgentLaunch launch;
    launch.working_directory = working.path();
    launch.settings_json = test_settings({ORIGIN});
    launch.environment = {{"NURVO_FAKE_PS_SPOOLER", "Running\n"},
                          {"NURVO_FAKE_PS_MEDIA_TYPE", "HDD\n"},
                          {"NURVO_FAKE_PS_RECORD", windows_path(record)}};
    launch.unset_environment = {"NURVO_FAKE_PS_MODE", "NURVO_FAKE_PS_EXIT",
                                "NURVO_FAKE_PS_HEALTH_STATUS", "NURVO_FAKE_PS_DISK_DRIVE"};
    AgentProcess agent(launch);
    for (const fs::path& folder : {agent.install_folder(), working.path()}) {
        for (const char* name : {"powershell.exe", "ipconfig.exe"}) {
            fs::copy_file(windows_fixture("planted_program"), folder / name);
        }
    }
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();

    const auto check = send_request(8000, "GET", "/api/pc-check", {{"Origin", ORIGIN}}, {}, 90s);
    ASSERT_EQ(check.status, 200) << check.body;
    const Json metrics = Json::parse(check.body)["metrics"];
    // The answers of the stand-in in the system folder.
    EXPECT_EQ(metrics.value("printer_status", ""), "정상 작동 중") << check.body;
    EXPECT_EQ(metrics.value("drive_type", ""), "HDD") << check.body;
    EXPECT_FALSE(fs::exists(mark)) << "planted program ran:\n" << file_text(mark);

    const auto optimize =
        send_request(8000, "POST", "/api/optimize", {{"Origin", ORIGIN}}, {}, 120s);
    ASSERT_EQ(optimize.status, 200) << optimize.body;
    const Json logs = Json::parse(optimize.body)["logs"];
    ASSERT_EQ(logs.size(), 5u) << optimize.body;
    EXPECT_EQ(logs[0], "DNS 캐시가 성공적으로 초기화되었습니다. (ipconfig /flushdns)");
    EXPECT_EQ(logs[2], "윈도우 시스템 휴지통이 성공적으로 정리되었습니다.");
    // The last program run was the system folder's PowerShell, emptying the recycle bin.
    EXPECT_EQ(file_text(record),
              "-NoProfile\n-Command\nClear-RecycleBin -Force -ErrorAction SilentlyContinue\n");
    EXPECT_FALSE(fs::exists(mark)) << "planted program ran:\n" << file_text(mark);
    EXPECT_EQ(agent.wait_for_exit(15s), 0) << agent.output();
}

}  // namespace
}  // namespace nurvo::testing
