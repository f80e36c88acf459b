// GET /api/pc-check against the real program: the Linux build, or nurvo_agent.exe under Wine
// with a stand-in PowerShell in the prefix's system folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "e2e/windows_stand_ins.h"
#include "runtime/number_text.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace nurvo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* ORIGIN = "https://care.nurvo.example";
constexpr double GIB = 1073741824.0;

enum class Kind { real, whole, text };
const std::vector<std::pair<std::string, Kind>> METRICS = {
    {"cpu_usage", Kind::real},      {"ram_total_gb", Kind::real}, {"ram_used_percent", Kind::real},
    {"disk_total_gb", Kind::real},  {"disk_free_gb", Kind::real}, {"disk_used_percent", Kind::real},
    {"disk_health", Kind::text},    {"drive_type", Kind::text},   {"startup_count", Kind::whole},
    {"uptime_hours", Kind::real},   {"ping_ms", Kind::whole},     {"dns_status", Kind::text},
    {"printer_status", Kind::text},
};

bool something_listens_on_loopback_port_53() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

std::uint64_t volume_total_bytes(const std::filesystem::path& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return 0;
    return static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
}

double memtotal_gib() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    double kib = 0;
    meminfo >> name >> kib;  // "MemTotal:" comes first
    return kib * 1024.0 / GIB;
}

double uptime_hours() {
    std::ifstream uptime("/proc/uptime");
    double seconds = 0;
    uptime >> seconds;
    return seconds / 3600.0;
}

RawResponse get_pc_check(const std::vector<std::pair<std::string, std::string>>& headers) {
    // Under Wine every PowerShell run starts a Windows process of its own.
    return send_request(8000, "GET", "/api/pc-check", headers, {}, 90s);
}

// The answer's form: the two keys, the thirteen metrics in order, each with its JSON type
// (reals keep their decimal point, so they parse as floating-point numbers).
Json checked_metrics(const RawResponse& answer) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("content-type").rfind("application/json", 0), 0u);
    const Json body = Json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "metrics"})) << answer.body;
    EXPECT_EQ(body.value("status", ""), "success");
    const Json metrics = body.value("metrics", Json::object());
    std::vector<std::string> metric_keys;
    for (const auto& [key, value] : metrics.items()) metric_keys.push_back(key);
    std::vector<std::string> expected_keys;
    for (const auto& [key, kind] : METRICS) expected_keys.push_back(key);
    EXPECT_EQ(metric_keys, expected_keys) << answer.body;
    for (const auto& [key, kind] : METRICS) {
        if (!metrics.contains(key)) continue;
        const Json& value = metrics.at(key);
        switch (kind) {
            case Kind::real:
                EXPECT_TRUE(value.is_number_float()) << key << " = " << value.dump();
                break;
            case Kind::whole:
                EXPECT_TRUE(value.is_number_integer()) << key << " = " << value.dump();
                break;
            case Kind::text:
                EXPECT_TRUE(value.is_string()) << key << " = " << value.dump();
                break;
        }
    }
    return metrics;
}

class PcCheckE2E : public ::testing::Test {
  protected:
    void SetUp() override { wait_until_port_free(); }
};

TEST_F(PcCheckE2E, AListedOriginGetsTheThirteenMetricsInOrderWithTheirTypes) {
    TempFolder folder("nurvo_e2e_pc_check");
    AgentLaunch launch;
    launch.working_directory = folder.path();
    launch.settings_json = test_settings({ORIGIN});
    if (AgentProcess::under_wine()) {
        install_system_stand_ins();
        launch.environment = {{"NURVO_FAKE_PS_HEALTH_STATUS", "Healthy\nWarning\n"},
                              {"NURVO_FAKE_PS_MEDIA_TYPE", "HDD\n"},
                              {"NURVO_FAKE_PS_SPOOLER", "Running\n"}};
        launch.unset_environment = {"NURVO_FAKE_PS_MODE", "NURVO_FAKE_PS_RECORD",
                                    "NURVO_FAKE_PS_EXIT"};
    }
    AgentProcess agent(launch);
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();

    const auto answer = get_pc_check({{"Origin", ORIGIN}});
    EXPECT_EQ(answer.header("access-control-allow-origin"), ORIGIN);
    EXPECT_EQ(answer.header("vary"), "Origin");
    EXPECT_EQ(answer.header("access-control-allow-private-network"), "true");
    EXPECT_FALSE(answer.has("access-control-allow-credentials"));
    const Json metrics = checked_metrics(answer);

    if (AgentProcess::under_wine()) {
        EXPECT_EQ(metrics.value("disk_health", ""), "경고") << answer.body;
        EXPECT_EQ(metrics.value("drive_type", ""), "HDD") << answer.body;
        EXPECT_EQ(metrics.value("printer_status", ""), "정상 작동 중") << answer.body;
        EXPECT_GT(metrics.value("startup_count", 0), 0) << answer.body;
    } else {
        EXPECT_EQ(metrics.value("disk_health", ""), "정상") << answer.body;
        EXPECT_EQ(metrics.value("drive_type", ""), "SSD") << answer.body;
        EXPECT_EQ(metrics.value("startup_count", 0), 8) << answer.body;
        EXPECT_EQ(metrics.value("printer_status", ""), "Unknown") << answer.body;
        // Readings of this machine, converted as the page shows them.
        EXPECT_EQ(metrics.value("ram_total_gb", 0.0), round_one_decimal(memtotal_gib()));
        EXPECT_EQ(metrics.value("disk_total_gb", 0.0),
                  round_one_decimal(volume_total_bytes(folder.path()) / GIB));
        EXPECT_NEAR(metrics.value("uptime_hours", 0.0), uptime_hours(), 0.11);
    }
    // The settings aim the network probes at loopback: port 53 there answers or refuses.
    if (something_listens_on_loopback_port_53()) {
        EXPECT_LT(metrics.value("ping_ms", 999), 999) << answer.body;
    } else {
        EXPECT_EQ(metrics.value("ping_ms", 0), 999) << answer.body;
    }
    EXPECT_EQ(metrics.value("dns_status", ""), "정상") << answer.body;
    for (const char* percent : {"cpu_usage", "ram_used_percent", "disk_used_percent"}) {
        const double value = metrics.value(percent, -1.0);
        EXPECT_GE(value, 0.0) << percent;
        EXPECT_LE(value, 100.0) << percent;
    }

    // A command-line client on the same PC sends no Origin and gets no cross-origin grant.
    const auto local = get_pc_check({});
    EXPECT_EQ(local.status, 200);
    EXPECT_FALSE(local.has("access-control-allow-origin"));
    EXPECT_EQ(local.header("access-control-allow-private-network"), "true");

    const auto foreign = get_pc_check({{"Origin", "https://evil.example"}});
    EXPECT_FALSE(foreign.has("access-control-allow-origin"));
}

// Off Windows there is no drive C, but a path "C:" in the working directory is measured
// instead of the working directory itself (under Wine C: is the drive itself).
class PcCheckE2EOnLinux : public PcCheckE2E {};

TEST_F(PcCheckE2EOnLinux, APathNamedCInTheWorkingDirectoryIsTheVolumeMeasured) {
    TempFolder folder("nurvo_e2e_pc_check_c");
    AgentLaunch launch;
    launch.working_directory = folder.path();
    launch.settings_json = test_settings({ORIGIN});
    AgentProcess agent(launch);
    ASSERT_TRUE(agent.wait_until_serving()) << agent.output();

    // /dev/shm is a volume of its own size on any Linux; compare with it when it differs.
    const std::filesystem::path other_volume = "/dev/shm";
    const double other_total_gb = round_one_decimal(volume_total_bytes(other_volume) / GIB);
    if (other_total_gb != round_one_decimal(volume_total_bytes(folder.path()) / GIB)) {
        std::filesystem::create_directory_symlink(other_volume, folder.path() / "C:");
        const Json metrics = checked_metrics(get_pc_check({{"Origin", ORIGIN}}));
        EXPECT_EQ(metrics.value("disk_total_gb", 0.0), other_total_gb);
        std::filesystem::remove(folder.path() / "C:");
    } else {
        std::printf("note: /dev/shm and %s have the same size; only the empty volume is tried\n",
                    folder.path().c_str());
    }

    // /proc reports a volume of no size: the check fails as a whole, still to the page.
    std::filesystem::create_directory_symlink("/proc", folder.path() / "C:");
    const auto failed = get_pc_check({{"Origin", ORIGIN}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.header("access-control-allow-origin"), ORIGIN);
    EXPECT_EQ(failed.body,
              R"({"detail":"Failed to query system stats: read_disk_usage(C:): the volume )"
              R"(reports a total size of 0 bytes"})");
}

}  // namespace
}  // namespace nurvo::testing
