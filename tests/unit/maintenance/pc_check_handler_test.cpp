#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "maintenance/pc_check.h"
#include "platform/system_error_text.h"
#include "runtime/number_text.h"

namespace nurvo::maintenance {
namespace {

using http_api::Json;

// Paired with a wall clock 36000 s later, which the answer reports as 10.0 hours of uptime.
constexpr double BOOTED_AT = 1700000000.0;

// The full probe order, with arguments written into the names as the probes record them.
const std::vector<std::string> ALL_CALLS = {
    "read_cpu_usage(0.1)",        "read_memory_usage",        "path_exists(C:)",
    "read_disk_usage(C:)",        "check_disk_health_status", "check_disk_media_type",
    "get_startup_programs_count", "read_boot_time",           "wall_clock",
    "get_network_latency",        "check_dns_resolution",     "get_printer_spooler_status",
};

// Stand-in probes that note every call, answer the fixture's readings and throw where the
// test says, as a failing system read would.
class PcCheckHandler : public ::testing::Test {
  protected:
    PcCheckSettings probes() {
        PcCheckSettings p;
        p.read_cpu_usage = [this](double interval) {
            call("read_cpu_usage(" + number_text(interval) + ")");
            return 12.5;
        };
        p.read_memory_usage = [this] {
            call("read_memory_usage");
            // 8 × 1073741824 bytes, reported as ram_total_gb 8.0.
            return platform::MemoryUsage{8ull * 1073741824, 45.0};
        };
        p.path_exists = [this](std::string_view path) {
            call("path_exists(" + std::string(path) + ")");
            return drive_c_exists_;
        };
        p.read_disk_usage = [this](const std::string& path) {
            call("read_disk_usage(" + path + ")");
            return disk_;
        };
        // The explicit std::string makes the stored answer a string rather than a character
        // pointer.
        p.check_disk_health_status = answering<std::string>("check_disk_health_status", "위험");
        p.check_disk_media_type = answering<std::string>("check_disk_media_type", "HDD");
        p.get_startup_programs_count = answering("get_startup_programs_count", 10);
        p.read_boot_time = answering("read_boot_time", BOOTED_AT);
        p.wall_clock = answering("wall_clock", BOOTED_AT + 36000);
        // What a PC without network gets: the fallbacks, and still a successful check.
        p.get_network_latency = answering("get_network_latency", 999.0);
        // The answer reports a failed DNS check as "오류", and the 999.0 latency above as the
        // integer 999.
        p.check_dns_resolution = answering("check_dns_resolution", false);
        p.get_printer_spooler_status =
            answering<std::string>("get_printer_spooler_status", "조회 실패");
        return p;
    }

    template <class Value>
    std::function<Value()> answering(const std::string& name, Value value) {
        // Copies the name and value; the call is recorded, and may throw, before the value is
        // returned.
        return [this, name, value] {
            call(name);
            return value;
        };
    }

    // The name is recorded before any throw, so the failing probe is the last entry in calls_.
    void call(const std::string& name) {
        calls_.push_back(name);
        if (name == failing_call_) throw platform::SystemError(failure_text_);
    }

    // The prefix of ALL_CALLS up to and including `last`; a name not in the list gives the whole
    // list.
    static std::vector<std::string> calls_up_to(const std::string& last) {
        std::vector<std::string> calls;
        for (const auto& name : ALL_CALLS) {
            calls.push_back(name);
            if (name == last) break;
        }
        return calls;
    }

    bool drive_c_exists_ = true;
    // 500, 400 and 100 GiB at 80 percent, which the answer reports as disk_total_gb 500.0 and
    // disk_free_gb 100.0.
    platform::DiskUsage disk_{536870912000, 429496729600, 107374182400, 80.0};
    std::string failing_call_;
    std::string failure_text_;
    std::vector<std::string> calls_;
};

TEST_F(PcCheckHandler, RunsTheProbesInOrderAndPutsEachAnswerUnderItsKey) {
    const auto answer = pc_check(probes());
    EXPECT_EQ(calls_, ALL_CALLS);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body.dump(),
              R"({"status":"success","metrics":{"cpu_usage":12.5,"ram_total_gb":8.0,)"
              R"("ram_used_percent":45.0,"disk_total_gb":500.0,"disk_free_gb":100.0,)"
              R"("disk_used_percent":80.0,"disk_health":"위험","drive_type":"HDD",)"
              R"("startup_count":10,"uptime_hours":10.0,"ping_ms":999,"dns_status":"오류",)"
              R"("printer_status":"조회 실패"}})");
}

TEST_F(PcCheckHandler, WithoutDriveCTheWorkingDirectorysVolumeIsRead) {
    drive_c_exists_ = false;
    const auto answer = pc_check(probes());
    EXPECT_EQ(answer.status, 200u);
    ASSERT_GE(calls_.size(), 4u);
    EXPECT_EQ(calls_[2], "path_exists(C:)");
    // Only the volume checked changes: "." instead of C:, right after the failed existence check.
    EXPECT_EQ(calls_[3], "read_disk_usage(.)");
}

// Each failing read ends the check right after itself: status 500 and the probe's error text after
// a fixed prefix.
TEST_F(PcCheckHandler, AFailingReadStopsTheCheckThereWithItsText) {
    for (const char* failing :
         {"read_cpu_usage(0.1)", "read_memory_usage", "read_disk_usage(C:)", "read_boot_time"}) {
        SCOPED_TRACE(failing);
        calls_.clear();
        failing_call_ = failing;
        failure_text_ = std::string(failing) + ": Permission denied (13)";
        const auto answer = pc_check(probes());
        EXPECT_EQ(calls_, calls_up_to(failing));
        EXPECT_EQ(answer.status, 500u);
        EXPECT_EQ(answer.body,
                  Json({{"detail", "Failed to query system stats: " + failure_text_}}));
    }
}

TEST_F(PcCheckHandler, AVolumeOfNoSizeStopsTheCheckBeforeTheWindowsQueries) {
    // A volume reporting zero size ends the check after the disk read, before the disk health
    // query and every later probe, with its own detail text.
    disk_ = {0, 0, 0, 0.0};
    const auto answer = pc_check(probes());
    EXPECT_EQ(calls_, calls_up_to("read_disk_usage(C:)"));
    EXPECT_EQ(answer.status, 500u);
    ASSERT_EQ(answer.body.size(), 1u);
    EXPECT_EQ(answer.body.at("detail").get<std::string>(),
              "Failed to query system stats: read_disk_usage(C:): the volume reports a total "
              "size of 0 bytes");
}

}  // namespace
}  // namespace nurvo::maintenance
