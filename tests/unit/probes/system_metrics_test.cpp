/*
 * Checks the platform probes against the live machine: CPU usage over a blocking interval, memory
 * and disk totals and percentages, boot time, and the host name and system text. A table also maps
 * Windows version numbers to release names. Exact values cannot be known, so every check is a
 * bound, a shape or a consistency between fields. All percentages go through one helper. Only the
 * disk tests need setup, a temporary folder that gives them a path known to exist.
 */
#include "platform/system_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/system_error_text.h"
#include "platform/system_identity.h"
#include "platform/utf8_path.h"
#include "runtime/number_text.h"
#include "support/temp_folder.h"

namespace nurvo::platform {
namespace {

// Shared percentage check: the value must lie in [0, 100] and must already equal its own
// one-decimal rounding. For example, 42.3 passes and 42.35 fails. `what` names the probe in the
// failure text.
void expect_percent(double value, const char* what) {
    EXPECT_GE(value, 0.0) << what;
    EXPECT_LE(value, 100.0) << what;
    EXPECT_EQ(value, round_one_decimal(value)) << what << " has one decimal";
}

TEST(SystemMetrics, CpuUsageBlocksForItsIntervalAndGivesAPercentage) {
    const auto started = std::chrono::steady_clock::now();
    // The call must block for its whole interval, so elapsed time is measured around it with the
    // monotonic clock.
    const double usage = read_cpu_usage(0.3);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
    expect_percent(usage, "cpu");
    // 0.29 rather than 0.3 leaves 10 ms of slack below the interval that was asked for.
    EXPECT_GE(waited.count(), 0.29);
}

TEST(SystemMetrics, CpuUsageRefusesAnIntervalThatIsNotPositive) {
    // Zero and negative intervals must both throw rather than return a reading.
    EXPECT_THROW(read_cpu_usage(0.0), std::invalid_argument);
    EXPECT_THROW(read_cpu_usage(-1.0), std::invalid_argument);
}

TEST(SystemMetrics, MemoryUsageOfThisMachine) {
    const MemoryUsage memory = read_memory_usage();
    // 64ull * 1024 * 1024 is 67,108,864. The ull suffix keeps the product in unsigned long long
    // before it is compared with the total.
    EXPECT_GT(memory.total, 64ull * 1024 * 1024);
    expect_percent(memory.percent, "memory");
}

TEST(SystemMetrics, DiskUsageOfTheTemporaryFolder) {
    testing::TempFolder folder("nurvo_disk");
    // A temporary folder gives a path that exists on a writable volume. It is passed as UTF-8
    // text, the form read_disk_usage takes.
    const DiskUsage disk = read_disk_usage(path_to_utf8(folder.path()));
    EXPECT_GT(disk.total, 0u);
    EXPECT_GT(disk.free, 0u) << "the test just wrote there";
    // used + free may fall short of total but never exceed it.
    EXPECT_LE(disk.used + disk.free, disk.total);
    expect_percent(disk.percent, "disk");
    // Windows: used + free is the whole volume; elsewhere reserved blocks are left out.
    EXPECT_EQ(disk.percent, usage_percent(disk.used, disk.used + disk.free));
}

// A path two levels below a fresh folder cannot exist. The error text must then contain that full
// path, so the failure names what was asked for.
TEST(SystemMetrics, DiskUsageOfAMissingPathNamesIt) {
    testing::TempFolder folder("nurvo_disk");
    const std::string missing = path_to_utf8(folder.path() / "no_such_folder" / "deeper");
    try {
        read_disk_usage(missing);
        FAIL() << "no error for a missing path";
    } catch (const SystemError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
}

TEST(SystemMetrics, BootTimeLiesInThePast) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double boot = read_boot_time();
    // One second of slack allows for the boot time being computed after `now` was read.
    EXPECT_LE(boot, now + 1.0);
    EXPECT_GT(boot, 946684800.0) << "after 2000-01-01";
}

TEST(SystemIdentity, HostNameAndSystemRelease) {
    const std::string host = get_host_name();
    EXPECT_FALSE(host.empty());
    // The name must carry no NUL bytes inside the std::string.
    EXPECT_EQ(host.find('\0'), std::string::npos);

    // The system's name, one space, its release ("Windows 7" under an older Wine prefix).
    const std::string os = get_os_info();
    const size_t space = os.find(' ');
    ASSERT_NE(space, std::string::npos) << os;
    const std::string system = os.substr(0, space);
    // Only these two system names are accepted. For example, "Windows 11" splits at the first
    // space into "Windows" and the release "11".
    EXPECT_TRUE(system == "Linux" || system == "Windows") << os;
    EXPECT_GT(os.size(), space + 1) << "no release: " << os;
    EXPECT_NE(os.back(), ' ') << os;
    if (system == "Windows") {
        // On Windows the release is one word, such as "11" or "Vista", so no second space may
        // follow the first.
        EXPECT_EQ(os.find(' ', space + 1), std::string::npos) << os;
    }
}

TEST(SystemIdentity, WindowsReleaseNames) {
    struct Case {
        unsigned long major, minor, build;
        const char* name;
    };
    // Build 22000 is the threshold at which major 10 is named "11", so 21999 still gives "10".
    // Pairs without a name fall back to "major.minor": 5.1 gives "5.1", 6.4 gives "6.4" and 11.0
    // gives "11.0".
    const Case cases[] = {
        {10, 0, 26100, "11"}, {10, 0, 22000, "11"}, {10, 0, 21999, "10"},   {10, 0, 19045, "10"},
        {6, 3, 9600, "8.1"},  {6, 2, 9200, "8"},    {6, 1, 7601, "7"},      {6, 0, 6002, "Vista"},
        {5, 1, 2600, "5.1"},  {6, 4, 9841, "6.4"},  {11, 0, 30000, "11.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_release_name(c.major, c.minor, c.build), c.name) << c.build;
    }
}

}  // namespace
}  // namespace nurvo::platform
