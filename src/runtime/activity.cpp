/*
 * Ends the agent on its own, either after a stretch without requests or a fixed delay after an
 * optimize run. Both paths go through ShutdownHooks, where an unset sleep or end falls back to
 * sleeping this thread and to printing the line then ending the process at once.
 */
#include "runtime/activity.h"

#include <cstdint>
#include <thread>

#include "platform/console.h"
#include "platform/process_control.h"
#include "runtime/number_text.h"

namespace nurvo {
namespace {

void sleep_for(const ShutdownHooks& hooks, std::chrono::duration<double> span) {
    if (hooks.sleep) {
        hooks.sleep(span);
    } else {
        std::this_thread::sleep_for(span);
    }
}

void end_with(const ShutdownHooks& hooks, std::string_view line, int status) {
    if (hooks.end) {
        hooks.end(line, status);
        return;
    }
    platform::write_stdout_line(line);
    platform::end_process_now(status);
}

}  // namespace

double wall_clock_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

void track_activity(ActivityTime& last_activity_time, double now) {
    last_activity_time.store(now);
}

std::optional<std::string> idle_shutdown_line(double idle_seconds, double limit_seconds) {
    // Written as a negation so that a NaN idle time gives no line; exactly the limit does not end
    // either, e.g. 600.0 against 600.
    if (!(idle_seconds > limit_seconds)) return std::nullopt;
    // Whole seconds, cut down: 615.8 idle prints 615s.
    return "[Agent] No activity for " + number_text(static_cast<std::int64_t>(idle_seconds)) +
           "s - shutting down automatically.";
}

void idle_watchdog(const ActivityTime& last_activity_time, const ShutdownHooks& hooks,
                   std::chrono::duration<double> period, double limit_seconds) {
    for (;;) {
        sleep_for(hooks, period);
        const double idle = hooks.now() - last_activity_time.load();
        if (const auto line = idle_shutdown_line(idle, limit_seconds)) {
            end_with(hooks, *line, 0);
            // Returning matters only when a test's end hook comes back.
            return;
        }
    }
}

void delayed_exit_after_optimize(double delay_seconds, const ShutdownHooks& hooks) {
    sleep_for(hooks, std::chrono::duration<double>(delay_seconds));
    end_with(hooks, "[Agent] Optimization complete - shutting down automatically.", 0);
}

}  // namespace nurvo
