/*
 * Finds number tokens outside strings and rewrites those too large for a double as the largest
 * finite double. Nothing is allocated until the first such number is found. From then on, the
 * untouched stretches between clamped numbers are appended in order.
 */
#include "runtime/large_json_numbers.h"

#include <cmath>
#include <cstdlib>

#include "runtime/json_string_tracker.h"

namespace nurvo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t start = i;
        while (i < token.size() && is_digit(token[i])) ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    // A leading 0 is taken alone, so for "012" the "12" stays unread and the final position check
    // fails.
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == token.size();
}

bool overflows_double(std::string_view token) {
    // Without an exponent, a number needs more than 308 digits to exceed the largest double.
    if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 308) return false;
    const std::string copy(token);  // strtod needs a terminated text
    // An exponent form is decided by strtod: "1e400" gives infinity and is clamped, while "1e-400"
    // gives zero and is kept.
    return std::isinf(std::strtod(copy.c_str(), nullptr));
}

}  // namespace

std::optional<std::string> clamp_large_json_numbers(std::string_view text) {
    // The shortest text that reads back as the largest finite double.
    constexpr std::string_view LARGEST = "1.7976931348623157e308";
    std::optional<std::string> clamped;
    std::size_t copied = 0;  // bytes of `text` already in `clamped`
    JsonStringTracker tracker;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only a '-' or a digit outside a string can start a number. The letters of true, false
        // and null are passed over one at a time.
        if (tracker.in_string(c) || (c != '-' && !is_digit(c))) continue;
        std::size_t end = i;
        while (end < text.size() && is_number_char(text[end])) ++end;
        const std::string_view token = text.substr(i, end - i);
        if (is_json_number(token) && overflows_double(token)) {
            if (!clamped) clamped.emplace().reserve(text.size());
            clamped->append(text.substr(copied, i - copied));
            if (token.front() == '-') clamped->append(1, '-');
            clamped->append(LARGEST);
            copied = end;
        }
        // Skips the whole run so that its inner digits are not scanned again; the loop's ++i then
        // lands on end.
        i = end - 1;
    }
    if (clamped) clamped->append(text.substr(copied));
    return clamped;
}

}  // namespace nurvo
