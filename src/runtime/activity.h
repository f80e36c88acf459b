#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// Seconds since 1970-01-01 00:00:00 UTC on the wall clock, with fractions.
double wall_clock_seconds();

/// The time at which the latest request reached the service: written by the activity layer
/// on the event-loop thread, read by the watchdog thread.
using ActivityTime = std::atomic<double>;

/// The activity layer's whole work for one request.
void track_activity(ActivityTime& last_activity_time, double now);

/// The clock, the sleep and the end of the process used by the watchdog and the delayed exit.
/// The defaults are the real ones; tests replace them to run in milliseconds. `end` writes
/// the line and never returns in production (a test's replacement may throw to get out).
struct ShutdownHooks {
    std::function<double()> now = wall_clock_seconds;
    std::function<void(std::chrono::duration<double>)> sleep;  // default: this thread sleeps
    std::function<void(std::string_view line, int status)> end;  // default: print, end at once
};

/// The shutdown line when `idle_seconds` exceeds the limit, otherwise no value.
std::optional<std::string> idle_shutdown_line(double idle_seconds, double limit_seconds);

/// Checks the idle time every `period` and ends the process once it exceeds the limit.
void idle_watchdog(const ActivityTime& last_activity_time, const ShutdownHooks& hooks = {},
                   std::chrono::duration<double> period = std::chrono::seconds(15),
                   double limit_seconds = 600);

/// Sleeps `delay_seconds`, writes the optimize shutdown line and ends the process.
void delayed_exit_after_optimize(double delay_seconds = 3, const ShutdownHooks& hooks = {});

}  // namespace nurvo
