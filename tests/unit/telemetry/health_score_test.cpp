/*
 * Pins compute_health_score, which turns processor, memory and disk percentages plus latency into
 * a score from 0 to 100. It also pins get_status_emoji, which labels that score together with the
 * processor and disk readings, using one of four emoji-led strings. The worked table runs every
 * reading through both functions, so a label case also rests on its score. status_text_for_console
 * then swaps only the leading emoji of a known label for an English word.
 */
#include "telemetry/health_score.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

namespace nurvo::telemetry {
namespace {

// The four labels, from most to least severe; the tests compare results against these strings.
const std::string CRITICAL = "🔴 긴급";
const std::string WARNING = "🟠 경고";
const std::string CAUTION = "🟡 주의";
const std::string NORMAL = "🟢 정상";

// One worked row: four readings, the score and label they must give, and a note printed when
// either check fails.
struct Reading {
    double cpu, ram, disk, latency;
    int score;
    std::string label;
    const char* shows;
};

TEST(HealthScore, WorkedValuesGiveTheirScoreAndLabel) {
    // The expected scores fit these penalties, each truncated to a whole number: processor and
    // memory (x − 80) / 2 above 80, disk x − 85 above 85, and latency (ms − 150) / 10 above 150.
    // For 100, 100, 100, 999 that gives 10 + 10 + 15 + 84 = 119, and 100 − 119 = −19 is clamped to
    // 0.
    const Reading cases[] = {
        {12.5, 40.0, 50.0, 20.3, 100, NORMAL, "no penalty"},
        {80.0, 80.0, 85.0, 150.0, 100, CAUTION, "no penalty at a threshold; cpu 80 above 70"},
        {81.9, 81.9, 50.0, 30.0, 100, CAUTION, "0.95 and 0.95 truncate to 0 each"},
        {82.0, 50.0, 50.0, 30.0, 99, CAUTION, "smallest processor penalty"},
        {90.5, 85.2, 60.0, 30.0, 93, WARNING, "penalties 5 and 2; cpu above 85"},
        {95.0, 30.0, 30.0, 30.0, 93, WARNING, "95.0 is not above 95"},
        {96.0, 30.0, 30.0, 30.0, 92, CRITICAL, "cpu above 95 outranks a score of 92"},
        {30.0, 30.0, 80.0, 30.0, 100, NORMAL, "disk exactly 80"},
        {30.0, 30.0, 80.1, 30.0, 100, CAUTION, "disk above 80 without any penalty"},
        {30.0, 30.0, 90.0, 30.0, 95, CAUTION, "disk penalty 5; 90.0 is not above 90"},
        {30.0, 30.0, 90.1, 30.0, 95, WARNING, "5.1 truncates to 5"},
        {30.0, 30.0, 95.5, 30.0, 90, CRITICAL, "disk above 95"},
        {20.0, 50.0, 40.0, 159.9, 100, NORMAL, "0.99 truncates to 0"},
        {20.0, 50.0, 40.0, 160.0, 99, NORMAL, "smallest latency penalty"},
        {30.0, 30.0, 40.0, 250.0, 90, NORMAL, "90 is not below 90"},
        {30.0, 30.0, 40.0, 400.0, 75, CAUTION, "75 is not below 75"},
        {30.0, 30.0, 40.0, 650.0, 50, WARNING, "50 is not below 50"},
        {20.0, 50.0, 40.0, 999.0, 16, CRITICAL, "offline costs 84 points"},
        {100.0, 100.0, 100.0, 30.0, 65, CRITICAL, "all three percentages saturated"},
        {100.0, 100.0, 100.0, 999.0, 0, CRITICAL, "-19 clamped to 0"},
        {30.0, 30.0, 40.0, 1500.0, 0, CRITICAL, "a 135-point penalty, clamped"},
    };
    for (const Reading& r : cases) {
        const int score = compute_health_score(r.cpu, r.ram, r.disk, r.latency);
        EXPECT_EQ(score, r.score) << r.shows;
        // The label is judged from the computed score, so a wrong score can fail this line as
        // well.
        EXPECT_EQ(get_status_emoji(score, r.cpu, r.disk), r.label) << r.shows;
    }
}

TEST(HealthScore, ScoreTestsOfTheLabelAreStrictAndOrdered) {
    // Score alone decides once processor and disk are quiet.
    const std::pair<int, std::string> cases[] = {
        {0, CRITICAL}, {49, CRITICAL}, {50, WARNING}, {74, WARNING},
        {75, CAUTION}, {89, CAUTION},  {90, NORMAL},  {100, NORMAL},
    };
    for (const auto& [score, label] : cases) {
        // Processor and disk at 10 trigger none of their own tests, which leaves the score
        // boundaries: below 50 critical, below 75 warning, below 90 caution.
        EXPECT_EQ(get_status_emoji(score, 10.0, 10.0), label) << score;
    }
    // The first test that holds wins: a perfect score does not save a saturated disk.
    EXPECT_EQ(get_status_emoji(100, 10.0, 95.1), CRITICAL);
    EXPECT_EQ(get_status_emoji(100, 85.1, 10.0), WARNING);
    EXPECT_EQ(get_status_emoji(100, 70.1, 10.0), CAUTION);
    // Exactly 70 and exactly 80 are not above their limits, so the perfect score decides.
    EXPECT_EQ(get_status_emoji(100, 70.0, 80.0), NORMAL);
}

TEST(HealthScore, ExtremeReadingsStayWithinZeroToHundred) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The score must stay 0 even for latencies far beyond any integer range.
    EXPECT_EQ(compute_health_score(0.0, 0.0, 0.0, 1e300), 0);
    EXPECT_EQ(compute_health_score(0.0, 0.0, 0.0, infinity), 0);
    // Negative readings earn no bonus, and a NaN processor reading adds no penalty; both leave
    // 100.
    EXPECT_EQ(compute_health_score(-5.0, -5.0, -5.0, -1.0), 100);
    EXPECT_EQ(compute_health_score(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0), 100);
}

// Builds UTF-8 by hand from code points, so the expected labels do not depend on how the source
// file's literals were encoded. It uses one byte below 0x80, two below 0x800, three below 0x10000
// and four otherwise; for example 0xE9 gives 0xC3 0xA9.
std::string utf8_of(std::initializer_list<std::uint32_t> code_points) {
    std::string text;
    for (std::uint32_t c : code_points) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

TEST(HealthScore, LabelsAreExactlyTheirCodePoints) {
    EXPECT_EQ(get_status_emoji(0, 0.0, 0.0), utf8_of({0x1F534, 0x20, 0xAE34, 0xAE09}));
    EXPECT_EQ(get_status_emoji(60, 0.0, 0.0), utf8_of({0x1F7E0, 0x20, 0xACBD, 0xACE0}));
    EXPECT_EQ(get_status_emoji(80, 0.0, 0.0), utf8_of({0x1F7E1, 0x20, 0xC8FC, 0xC758}));
    EXPECT_EQ(get_status_emoji(100, 0.0, 0.0), utf8_of({0x1F7E2, 0x20, 0xC815, 0xC0C1}));
}

TEST(HealthScore, ConsoleTextReplacesOnlyTheEmoji) {
    // Only the leading emoji changes, and the space and text after it stay. A string that starts
    // with no known emoji, including the empty string, comes back as is.
    EXPECT_EQ(status_text_for_console(CRITICAL), "CRITICAL 긴급");
    EXPECT_EQ(status_text_for_console(WARNING), "WARNING 경고");
    EXPECT_EQ(status_text_for_console(CAUTION), "CAUTION 주의");
    EXPECT_EQ(status_text_for_console(NORMAL), "OK 정상");
    EXPECT_EQ(status_text_for_console("unknown"), "unknown");
    EXPECT_EQ(status_text_for_console(""), "");
}

}  // namespace
}  // namespace nurvo::telemetry
