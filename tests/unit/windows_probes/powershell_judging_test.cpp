/*
 * Checks the pure judging steps behind the Windows health probes: normalising captured PowerShell
 * text, then turning it into a disk health, media type, spooler or startup count answer. A
 * PowerShellOutput of nullopt marks a failed run, and for the second disk query also one that
 * never ran. An empty string is a run that printed nothing. Disk health may use two runs, and the
 * second is consulted only when needs_disk_drive_status says the first printed nothing.
 */
#include <gtest/gtest.h>

#include "probes/windows_health.h"

namespace nurvo::probes {
namespace {

// Both names hold nullopt; the two names only tell the reader whether a run failed or was skipped.
const PowerShellOutput FAILED = std::nullopt;
const PowerShellOutput NOT_RUN = std::nullopt;

TEST(PowerShellOutputTest, ReadsCrLfAsLineFeedsAndTrimsBothEnds) {
    const struct {
        std::string captured;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \r\n\t \r\n", ""},
        {"Running\r\n", "Running"},
        {"\r\n  Healthy\r\nWarning  \r\n\r\n", "Healthy\nWarning"},
        {"Healthy\nWarning\n", "Healthy\nWarning"},
        {"a\r\r\nb", "a\r\nb"},  // only the pair is a line end; the lone CR stays
        {"SSD \xc7\xd1\xb1\xdb\r\n", "SSD \xc7\xd1\xb1\xdb"},  // another code page's bytes kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captured);
        // Only a CR directly before an LF is dropped, whitespace is trimmed at both ends, and
        // bytes from other encodings pass through unchanged.
        EXPECT_EQ(normalise_powershell_output(c.captured), c.expected);
    }
}

TEST(DiskHealthJudgingTest, JudgesTheHealthStatusLines) {
    const struct {
        std::string health_status;
        std::string expected;
    } cases[] = {
        {"Healthy", "정상"},
        {"Healthy\nHealthy", "정상"},
        {"Healthy\nWarning", "경고"},
        {"Warning", "경고"},
        {"Warning\nUnhealthy", "위험"},
        {"Unhealthy\nWarning", "위험"},
        {"Healthy\nUnhealthy\nHealthy", "위험"},
        {"Healthy\n   Unhealthy  \nHealthy", "위험"},  // surrounding blanks still count
        {"Healthy\n\tWarning\t", "경고"},
        {"unhealthy", "정상"},  // other letter case does not count
        {"WARNING\nHealthy", "정상"},
        {"Unhealthy disk", "정상"},  // the whole line must be the word
        {"Healthy\n\n\nUnknown", "정상"},
    };
    // Each line is trimmed and compared whole and case-sensitively. Any Unhealthy line outranks
    // any Warning line, which outranks the rest, so unknown words give the normal answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.health_status);
        EXPECT_EQ(judge_disk_health(c.health_status, NOT_RUN), c.expected);
        // A non-empty first run never calls for the second query.
        EXPECT_FALSE(needs_disk_drive_status(c.health_status));
    }
}

TEST(DiskHealthJudgingTest, FallsBackToTheDiskDriveStatusWhenTheFirstRunSaysNothing) {
    // Only an empty first run asks for the disk drive status. A failed one does not, because it is
    // judged failed directly.
    EXPECT_TRUE(needs_disk_drive_status(std::string()));
    EXPECT_FALSE(needs_disk_drive_status(FAILED));
    const struct {
        PowerShellOutput disk_drive_status;
        std::string expected;
    } cases[] = {
        {"OK", "정상"},
        {"OK\nOK", "정상"},
        {"Pred Fail\nOK", "정상"},    // one drive reporting OK is enough
        {"Degraded OK-ish", "정상"},  // "OK" anywhere counts
        {"Pred Fail", "조회 불가"},
        {"ok", "조회 불가"},  // case-sensitive
        {"", "조회 불가"},
        {FAILED, "조회 실패"},
    };
    // Here "OK" is a case-sensitive substring search over all lines, so one OK among failures is
    // enough. No OK at all, or empty output, gives the cannot-query answer, and a failed second
    // run gives the failed answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk_drive_status.value_or("<failed>"));
        EXPECT_EQ(judge_disk_health(std::string(), c.disk_drive_status), c.expected);
    }
}

TEST(DiskHealthJudgingTest, AFailedFirstRunIsAFailedQuery) {
    EXPECT_EQ(judge_disk_health(FAILED, NOT_RUN), "조회 실패");
    // A failed first run decides alone, even when a second run says OK.
    EXPECT_EQ(judge_disk_health(FAILED, std::string("OK")), "조회 실패");
}

TEST(MediaTypeJudgingTest, PrefersSsdAndFallsBackToSsd) {
    const struct {
        PowerShellOutput media_types;
        std::string expected;
    } cases[] = {
        {"SSD", "SSD"},      {"HDD", "HDD"},         {"HDD\nHDD", "HDD"}, {"HDD\nSSD", "SSD"},
        {"SSD\nHDD", "SSD"}, {"Unspecified", "SSD"}, {"", "SSD"},         {"hdd", "SSD"},
        {"SCM\nHDD", "HDD"}, {FAILED, "SSD"},
    };
    // Any SSD line wins, then any HDD line, and otherwise the answer is SSD; that includes a
    // failed run and a lowercase hdd.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media_types.value_or("<failed>"));
        EXPECT_EQ(judge_media_type(c.media_types), c.expected);
    }
}

TEST(SpoolerJudgingTest, OnlyExactlyRunningIsRunning) {
    const struct {
        PowerShellOutput status;
        std::string expected;
    } cases[] = {
        {"Running", "정상 작동 중"},
        {"Stopped", "정지됨"},
        {"StartPending", "정지됨"},
        {"running", "정지됨"},
        {"Running\nRunning", "정지됨"},
        {"", "정지됨"},  // no such service: PowerShell's complaint went to standard error
        {FAILED, "조회 실패"},
    };
    // The whole trimmed output must be exactly Running, so two Running lines do not count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<failed>"));
        EXPECT_EQ(judge_spooler(c.status), c.expected);
    }
}

TEST(StartupCountTest, SumsTheReadableLocationsOrFallsBackToEight) {
    using Counts = std::vector<std::optional<unsigned long>>;
    const struct {
        Counts counts;
        int expected;
    } cases[] = {
        {{3, 3, 2, 2}, 10},
        {{1, 1, 0, 0}, 2},
        {{0, 0, 0, 0}, 8},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 8},
        {{4, std::nullopt, std::nullopt, 1}, 5},
        {{}, 8},
    };
    // Present counts are summed and missing ones skipped, and a total of 0, including from an
    // empty list, becomes 8. For example 4, none, none, 1 gives 5.
    for (const auto& c : cases) {
        EXPECT_EQ(total_startup_count(c.counts), c.expected);
    }
}

TEST(StartupCountTest, ReadsBothSpellingsOfBothRunKeysInOrder) {
    const std::string run = "\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The ASSERT stops the test before the indexes below could run past a shorter array.
    ASSERT_EQ(std::size(RUN_KEY_LOCATIONS), 4u);
    EXPECT_EQ(RUN_KEY_LOCATIONS[0].hive, platform::RegistryHive::current_user);
    EXPECT_EQ(RUN_KEY_LOCATIONS[0].sub_key, "Software" + run);
    EXPECT_EQ(RUN_KEY_LOCATIONS[1].hive, platform::RegistryHive::current_user);
    EXPECT_EQ(RUN_KEY_LOCATIONS[1].sub_key, "SOFTWARE" + run);
    EXPECT_EQ(RUN_KEY_LOCATIONS[2].hive, platform::RegistryHive::local_machine);
    EXPECT_EQ(RUN_KEY_LOCATIONS[2].sub_key, "Software" + run);
    EXPECT_EQ(RUN_KEY_LOCATIONS[3].hive, platform::RegistryHive::local_machine);
    EXPECT_EQ(RUN_KEY_LOCATIONS[3].sub_key, "SOFTWARE" + run);
}

}  // namespace
}  // namespace nurvo::probes
