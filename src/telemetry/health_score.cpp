#include "telemetry/health_score.h"

#include <algorithm>
#include <cmath>

namespace nurvo::telemetry {
namespace {

// Emoji and Korean words as UTF-8 bytes, so that the labels do not depend on how a compiler
// reads the source file.
constexpr std::string_view RED_CIRCLE = "\xF0\x9F\x94\xB4";     // U+1F534
constexpr std::string_view ORANGE_CIRCLE = "\xF0\x9F\x9F\xA0";  // U+1F7E0
constexpr std::string_view YELLOW_CIRCLE = "\xF0\x9F\x9F\xA1";  // U+1F7E1
constexpr std::string_view GREEN_CIRCLE = "\xF0\x9F\x9F\xA2";   // U+1F7E2

constexpr std::string_view WORD_CRITICAL = "\xEA\xB8\xB4\xEA\xB8\x89";  // U+AE34 U+AE09
constexpr std::string_view WORD_WARNING = "\xEA\xB2\xBD\xEA\xB3\xA0";   // U+ACBD U+ACE0
constexpr std::string_view WORD_CAUTION = "\xEC\xA3\xBC\xEC\x9D\x98";   // U+C8FC U+C758
constexpr std::string_view WORD_NORMAL = "\xEC\xA0\x95\xEC\x83\x81";    // U+C815 U+C0C1

struct ConsoleWord {
    std::string_view emoji;
    std::string_view word;
};
constexpr ConsoleWord CONSOLE_WORDS[] = {
    {RED_CIRCLE, "CRITICAL"},
    {ORANGE_CIRCLE, "WARNING"},
    {YELLOW_CIRCLE, "CAUTION"},
    {GREEN_CIRCLE, "OK"},
};

// The excess over the threshold times the factor, truncated toward zero; nothing at or below
// the threshold. Kept as a double so that absurd inputs (1e300 ms, infinity) cannot overflow
// an integer before the final clamp.
double penalty(double value, double threshold, double factor) {
    if (!(value > threshold)) return 0.0;
    return std::trunc((value - threshold) * factor);
}

std::string make_label(std::string_view emoji, std::string_view word) {
    std::string label(emoji);
    label += ' ';
    label += word;
    return label;
}

}  // namespace

int compute_health_score(double cpu, double ram, double disk, double latency) {
    double score = 100.0;
    score -= penalty(cpu, 80.0, 0.5);
    score -= penalty(ram, 80.0, 0.5);
    score -= penalty(disk, 85.0, 1.0);
    score -= penalty(latency, 150.0, 0.1);
    return static_cast<int>(std::clamp(score, 0.0, 100.0));
}

std::string get_status_emoji(int score, double cpu, double disk) {
    if (score < 50 || cpu > 95.0 || disk > 95.0) return make_label(RED_CIRCLE, WORD_CRITICAL);
    if (score < 75 || cpu > 85.0 || disk > 90.0) return make_label(ORANGE_CIRCLE, WORD_WARNING);
    if (score < 90 || cpu > 70.0 || disk > 80.0) return make_label(YELLOW_CIRCLE, WORD_CAUTION);
    return make_label(GREEN_CIRCLE, WORD_NORMAL);
}

std::string status_text_for_console(std::string_view label) {
    for (const auto& [emoji, word] : CONSOLE_WORDS) {
        if (label.starts_with(emoji)) {
            std::string text(word);
            text += label.substr(emoji.size());
            return text;
        }
    }
    return std::string(label);
}

}  // namespace nurvo::telemetry
