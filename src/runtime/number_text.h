#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace nurvo {

/// Number text of a real: the shortest decimal that reads back to the same double, with
/// ".0" kept for whole values (12.0, 0.1, 999.0) and exponent form only for very large or
/// very small magnitudes (1e+16, 1e-05), as console lines, log lines and JSON all show them.
std::string number_text(double value);

/// Number text of an integer: plain decimal.
std::string number_text(std::int64_t value);

/// Number text of a non-negative integer with zeros in front up to `width` digits (7, 2 -> "07").
std::string zero_padded_number_text(std::int64_t value, std::size_t width);

/// Rounds to one decimal, half to even on the exact binary value (0.25 -> 0.2, 0.75 -> 0.8).
double round_one_decimal(double value);

}  // namespace nurvo
