/*
 * Checks pc_check_metrics by comparing exact dump() text. The whole 13-member object is compared
 * once, then one member is checked per case, then a volume with no size must be refused. Every
 * case starts from sample_readings and a clock 9000 seconds after BOOT_TIME, so each expected text
 * traces back to those fixed inputs. Comparing text is what catches a real value written as an
 * integer, or a count written with a decimal point.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "maintenance/pc_check.h"

namespace nurvo::maintenance {
namespace {

// The clock origin for uptime. Tests set now relative to it, so only the difference counts: 9000
// seconds later is 2.5 hours.
constexpr double BOOT_TIME = 1700000000.25;
constexpr std::uint64_t GIB = 1073741824;

// Baseline readings whose full metrics text the first test spells out. The disk totals 500 GiB
// with 400 used and 100 free, so the used share comes out 80.0.
PcCheckReadings sample_readings() {
    PcCheckReadings readings;
    // Zero CPU must still print as 0.0, just as 16 GiB prints as 16.0.
    readings.cpu_usage = 0.0;
    readings.memory = {16 * GIB, 100.0};
    readings.disk_path = "C:";
    // The reading's own percent is deliberately different: the check computes its own.
    readings.disk = {536870912000, 429496729600, 107374182400, 12.3};
    readings.disk_health = "정상";
    readings.drive_type = "SSD";
    readings.startup_count = 8;
    readings.boot_time = BOOT_TIME;
    // 23.7 ms is cut to the integer 23 for ping_ms, not rounded up to 24.
    readings.latency_ms = 23.7;
    readings.dns_resolves = true;
    readings.printer_status = "Unknown";
    return readings;
}

TEST(PcCheckMetrics, ThirteenKeysInOrderWithRealsWrittenAsRealsAndCountsAsIntegers) {
    // Keys must come in exactly this order, and 9000 s / 3600 gives the 2.5 of uptime_hours.
    EXPECT_EQ(pc_check_metrics(sample_readings(), BOOT_TIME + 9000).dump(),
              R"({"cpu_usage":0.0,"ram_total_gb":16.0,"ram_used_percent":100.0,)"
              R"("disk_total_gb":500.0,"disk_free_gb":100.0,"disk_used_percent":80.0,)"
              R"("disk_health":"정상","drive_type":"SSD","startup_count":8,"uptime_hours":2.5,)"
              R"("ping_ms":23,"dns_status":"정상","printer_status":"Unknown"})");
}

// Each case changes one reading and looks at the text of the one member it feeds, so that a
// whole value written without ".0" (or a count written with it) shows.
TEST(PcCheckMetrics, ConvertsEachReadingToThePagesUnits) {
    const struct {
        const char* what;
        // Takes now by reference so the uptime cases can move the clock instead of the readings.
        // The lambdas below capture nothing, which lets them convert to this plain function
        // pointer.
        void (*change)(PcCheckReadings&, double& now);
        const char* key;
        const char* expected;
    } cases[] = {
        {"ping cut toward zero", [](PcCheckReadings& r, double&) { r.latency_ms = 23.7; },
         "ping_ms", "23"},
        {"slow but working connection", [](PcCheckReadings& r, double&) { r.latency_ms = 1500.4; },
         "ping_ms", "1500"},
        {"latency fallback", [](PcCheckReadings& r, double&) { r.latency_ms = 999.0; }, "ping_ms",
         "999"},
        {"under a millisecond", [](PcCheckReadings& r, double&) { r.latency_ms = 0.9; }, "ping_ms",
         "0"},
        {"quarter GiB rounds half to even",
         [](PcCheckReadings& r, double&) { r.memory.total = GIB / 4; }, "ram_total_gb", "0.2"},
        {"three quarters GiB", [](PcCheckReadings& r, double&) { r.memory.total = GIB / 4 * 3; },
         "ram_total_gb", "0.8"},
        {"just under 8 GiB",
         [](PcCheckReadings& r, double&) { r.memory.total = 8 * GIB - 1048576; }, "ram_total_gb",
         "8.0"},
        {"memory share unchanged", [](PcCheckReadings& r, double&) { r.memory.percent = 37.5; },
         "ram_used_percent", "37.5"},
        {"cpu unchanged", [](PcCheckReadings& r, double&) { r.cpu_usage = 100.0; }, "cpu_usage",
         "100.0"},
        {"free space in GiB", [](PcCheckReadings& r, double&) { r.disk.free = GIB * 3 / 2; },
         "disk_free_gb", "1.5"},
        // Off Windows reserved blocks are neither used nor free: the share is of the total.
        {"used share of the total",
         [](PcCheckReadings& r, double&) {
             // 5 GiB here is neither used nor free, so 50 of 100 gives 50.0, where used over used
             // plus free would give 52.6.
             r.disk = {100 * GIB, 50 * GIB, 45 * GIB, 52.6};
         },
         "disk_used_percent", "50.0"},
        {"used share one decimal",
         [](PcCheckReadings& r, double&) {
             r.disk = {3 * GIB, 2 * GIB, GIB, 66.7};
         },
         "disk_used_percent", "66.7"},
        {"full volume",
         [](PcCheckReadings& r, double&) {
             // A volume with no free space gives exactly 100.0, not an integer 100.
             r.disk = {GIB, GIB, 0, 100.0};
         },
         "disk_used_percent", "100.0"},
        {"quarter hour of uptime", [](PcCheckReadings&, double& now) { now = BOOT_TIME + 900; },
         "uptime_hours", "0.2"},
        {"almost an hour", [](PcCheckReadings&, double& now) { now = BOOT_TIME + 3599; },
         "uptime_hours", "1.0"},
        {"just booted", [](PcCheckReadings&, double& now) { now = BOOT_TIME; }, "uptime_hours",
         "0.0"},
        {"two weeks", [](PcCheckReadings&, double& now) { now = BOOT_TIME + 14 * 86400; },
         "uptime_hours", "336.0"},
        {"name not resolved", [](PcCheckReadings& r, double&) { r.dns_resolves = false; },
         "dns_status", "\"오류\""},
        {"startup count", [](PcCheckReadings& r, double&) { r.startup_count = 10; },
         "startup_count", "10"},
    };
    // Each case starts from fresh readings and the 9000-second clock, so no change leaks into the
    // next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PcCheckReadings readings = sample_readings();
        double now = BOOT_TIME + 9000;
        c.change(readings, now);
        const auto metrics = pc_check_metrics(readings, now);
        // ASSERT ends this iteration before at() could throw on a missing key.
        ASSERT_TRUE(metrics.contains(c.key));
        EXPECT_EQ(metrics.at(c.key).dump(), c.expected);
        // Changing one reading must never add or drop a member.
        EXPECT_EQ(metrics.size(), 13u);
    }
}

// Both paths are tried to show that the message carries the path it was given, not a fixed one.
TEST(PcCheckMetrics, AVolumeWithoutSizeHasNoShareAndNamesItsPath) {
    for (const char* path : {"C:", "."}) {
        PcCheckReadings readings = sample_readings();
        readings.disk_path = path;
        readings.disk = {0, 0, 0, 0.0};
        try {
            disk_used_percent(readings.disk, readings.disk_path);
            FAIL() << "a total of 0 must be refused";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "read_disk_usage(" + std::string(path) +
                          "): the volume reports a total size of 0 bytes");
        }
        // The whole check lets the same error out rather than writing a share for a sizeless
        // volume.
        EXPECT_THROW(pc_check_metrics(readings, BOOT_TIME), std::runtime_error);
    }
}

}  // namespace
}  // namespace nurvo::maintenance
