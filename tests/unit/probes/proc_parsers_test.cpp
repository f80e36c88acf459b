/*
 * Tests the text parsers for /proc/stat and /proc/meminfo and the two percent helpers, using
 * tables of input and expected result in which std::nullopt marks input that must be refused. The
 * parsers take text rather than files, so each case spells out its exact text, including malformed
 * lines.
 */
#include "platform/proc_parsers.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace nurvo::platform {

// Readable failure messages; found by argument-dependent lookup, so outside the anonymous
// namespace.
void PrintTo(const CpuTimes& times, std::ostream* out) {
    *out << "{busy " << times.busy << ", total " << times.total << "}";
}
void PrintTo(const MemInfo& info, std::ostream* out) {
    *out << "{total " << info.total_bytes << ", available " << info.available_bytes << "}";
}

namespace {

// An aggregate cpu line, per-processor lines and a btime line, shared by the CPU and boot-time
// tests.
const char* const PROC_STAT =
    "cpu  14878 0 8983 72063 481 0 212 0 0 0\n"
    "cpu0 6231 0 3416 38489 61 0 69 0 0 0\n"
    "cpu1 8647 0 5567 33573 420 0 143 0 0 0\n"
    "intr 465278 0 0 0 0\n"
    "ctxt 1049436\n"
    "btime 1797334139\n"
    "processes 7453\n"
    "procs_running 1\n";

TEST(ProcStatCpuTimes, ReadsTheAggregateLine) {
    struct Case {
        std::string text;
        std::optional<CpuTimes> times;
        const char* shows;
    };
    // Only the first eight columns go into total, and busy is total minus idle and iowait. For
    // example, 10 to 80 sum to 360 and busy is 360 - 40 - 50 = 270, with the guest columns 1000
    // and 2000 left out. Four columns give 100 + 0 + 50 + 850 = 1000 with 150 busy.
    const Case cases[] = {
        // total 14878+8983+72063+481+212 = 96617, not busy 72063+481
        {PROC_STAT, CpuTimes{24073, 96617}, "a real /proc/stat"},
        {"cpu 10 20 30 40 50 60 70 80 1000 2000\n", CpuTimes{270, 360},
         "guest columns are already inside user and nice"},
        {"cpu 100 0 50 850\n", CpuTimes{150, 1000}, "four columns of old kernels"},
        {"cpu0 1 1 1 1\ncpu 5 0 5 10\n", CpuTimes{10, 20}, "per-processor lines are skipped"},
        {"cpu\t1\t2\t3\t4", CpuTimes{6, 10}, "tabs, no final line feed"},
        {"cpu 1 2 3\n", std::nullopt, "too few columns"},
        {"cpu 1 x 3 4\n", std::nullopt, "a column that is no number"},
        {"cpu 1 -2 3 4\n", std::nullopt, "negative column"},
        {"cpu0 1 2 3 4\nintr 5\n", std::nullopt, "no aggregate line"},
        {"", std::nullopt, "empty text"},
    };
    // shows names the failing case, since one loop line checks them all.
    for (const Case& c : cases) EXPECT_EQ(parse_proc_stat_cpu_times(c.text), c.times) << c.shows;
}

TEST(ProcStatBootTime, ReadsTheBtimeLine) {
    EXPECT_EQ(parse_proc_stat_boot_time(PROC_STAT), 1797334139);
    // No final line feed is required.
    EXPECT_EQ(parse_proc_stat_boot_time("btime 1700000000"), 1700000000);
    EXPECT_EQ(parse_proc_stat_boot_time("cpu 1 2 3 4\nctxt 5\n"), std::nullopt);
    EXPECT_EQ(parse_proc_stat_boot_time("btime\n"), std::nullopt);
    EXPECT_EQ(parse_proc_stat_boot_time("btime soon\n"), std::nullopt);
    // The key must be btime exactly, not a word that starts with it.
    EXPECT_EQ(parse_proc_stat_boot_time("btimes 5\n"), std::nullopt);
}

TEST(MemInfo, ReadsTotalAndAvailableInBytes) {
    struct Case {
        std::string text;
        std::optional<MemInfo> info;
        const char* shows;
    };
    // kB values are multiplied by 1024. Without MemAvailable the fallback is free + buffers +
    // cached, 100 + 20 + 300 = 420 kB, and a number without a unit is taken as bytes.
    const Case cases[] = {
        {"MemTotal:       24683548 kB\n"
         "MemFree:        22600200 kB\n"
         "MemAvailable:   24275012 kB\n"
         "Buffers:            4772 kB\n"
         "Cached:          1819472 kB\n",
         MemInfo{24683548ull * 1024, 24275012ull * 1024}, "a real /proc/meminfo"},
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n",
         MemInfo{1024000, 420 * 1024}, "no MemAvailable: free + buffers + cached"},
        {"MemAvailable: 10 kB\nMemTotal: 20 kB\n", MemInfo{20480, 10240}, "any order"},
        {"MemTotal: 2048\nMemAvailable: 1024\n", MemInfo{2048, 1024}, "values without unit"},
        {"MemFree: 1 kB\nMemAvailable: 1 kB\n", std::nullopt, "no MemTotal"},
        {"MemTotal: 1000 kB\nMemFree: 100 kB\n", std::nullopt, "nothing for available"},
        {"MemTotal: 1000 MB\nMemAvailable: 10 kB\n", std::nullopt, "unknown unit"},
        {"MemTotal: lots kB\nMemAvailable: 10 kB\n", std::nullopt, "no number"},
        {"MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n", std::nullopt,
         "too large for bytes"},
    };
    // The largest 64-bit value in kB overflows when multiplied by 1024, so that input is refused.
    for (const Case& c : cases) EXPECT_EQ(parse_meminfo(c.text), c.info) << c.shows;
}

TEST(CpuBusyPercent, ShareOfBusyTimeBetweenSamples) {
    struct Case {
        CpuTimes before, after;
        double percent;
        const char* shows;
    };
    // The share is the busy delta over the total delta, so 50 over 200 gives 25.0. A busy counter
    // that went back gives 0.0, busy running ahead of total gives 100.0, and an unchanged or
    // shrinking total gives 0.0 instead of dividing by zero or going negative.
    const Case cases[] = {
        {{100, 1000}, {150, 1200}, 25.0, "a quarter busy"},
        {{0, 0}, {1, 3}, 33.3, "rounded to one decimal"},
        {{0, 0}, {2, 3}, 66.7, "rounded up"},
        {{0, 0}, {0, 8}, 0.0, "idle"},
        {{0, 0}, {8, 8}, 100.0, "fully busy"},
        {{5, 10}, {5, 10}, 0.0, "no time passed"},
        {{50, 100}, {40, 110}, 0.0, "busy counter went back"},
        {{0, 100}, {30, 110}, 100.0, "busy ran ahead of total"},
        {{0, 100}, {0, 90}, 0.0, "total went back"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpu_busy_percent(c.before, c.after), c.percent) << c.shows;
}

TEST(UsagePercent, OneDecimalAndZeroForAnEmptyWhole) {
    // 80.0 is the sample disk, 400 GiB of 500. 1 of 16 lands on 6.25 and rounds to the even 6.2,
    // and an empty whole gives 0.0.
    EXPECT_EQ(usage_percent(429496729600, 536870912000), 80.0);
    EXPECT_EQ(usage_percent(1, 3), 33.3);
    EXPECT_EQ(usage_percent(1, 8), 12.5);
    EXPECT_EQ(usage_percent(1, 16), 6.2) << "6.25 rounds half to even";
    EXPECT_EQ(usage_percent(5, 5), 100.0);
    EXPECT_EQ(usage_percent(0, 0), 0.0);
}

}  // namespace
}  // namespace nurvo::platform
