/*
 * Formats numbers as text. The double form takes the shortest round-trip digits from to_chars'
 * scientific output and lays them out in positional or exponent notation. The integer forms use
 * to_chars directly. round_one_decimal rounds by printing with one fixed decimal and reading that
 * text back.
 */
#include "runtime/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace nurvo {

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";

    // Shortest round-trip digits come from to_chars in scientific form: d.ddde±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    // For 1234.5 the scientific text is "1.2345e+03", which gives exponent 3 and digits "12345".
    const auto e_pos = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    std::string mantissa = sci.substr(0, e_pos);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }

    std::string text = negative ? "-" : "";
    // Exponents from -4 to 15 use positional form. 1e16 gives "1e+16", and 1e-5 gives "1e-05" with
    // the exponent padded to two digits.
    if (exponent >= 16 || exponent < -4) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) {
            text += '.';
            text += digits.substr(1);
        }
        text += exponent < 0 ? "e-" : "e+";
        return text + zero_padded_number_text(std::abs(exponent), 2);
    }
    if (exponent < 0) {
        text += "0.";
        // For 0.00123 the exponent is -3, so two zeros follow "0." before the digits: "0.00123".
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text += digits;
        return text;
    }
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    // When all digits fall before the point, zeros fill up to exponent+1 places and ".0" is added:
    // 1.2e3 gives "1200.0".
    if (digits.size() <= integer_digits) {
        text += digits;
        text.append(integer_digits - digits.size(), '0');
        text += ".0";
    } else {
        text += digits.substr(0, integer_digits);
        text += '.';
        text += digits.substr(integer_digits);
    }
    return text;
}

std::string number_text(std::int64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string zero_padded_number_text(std::int64_t value, std::size_t width) {
    std::string digits = number_text(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

double round_one_decimal(double value) {
    if (!std::isfinite(value)) return value;
    // to_chars with a fixed precision rounds the exact binary value, ties to even.
    char buffer[512];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::fixed, 1);
    double rounded = value;
    // If reading back fails, from_chars leaves rounded untouched and the input is returned.
    std::from_chars(buffer, written.ptr, rounded);
    return rounded;
}

}  // namespace nurvo
