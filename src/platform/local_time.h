#pragma once
#include <ctime>

namespace nurvo::platform {

/// The calendar fields of `moment` in the computer's local time zone (localtime_r /
/// localtime_s, both thread-safe).
std::tm to_local_calendar(std::time_t moment);

}  // namespace nurvo::platform
