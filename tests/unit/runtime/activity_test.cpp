#include "runtime/activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nurvo {
namespace {

struct ProcessEnded {
    std::string line;
    int status;
};

// A fake clock that the fake sleep moves forward, so minutes pass in microseconds.
struct FakeTime {
    double now = 1000.0;
    std::vector<double> sleeps;
    ShutdownHooks hooks() {
        ShutdownHooks hooks;
        hooks.now = [this] { return now; };
        hooks.sleep = [this](std::chrono::duration<double> span) {
            sleeps.push_back(span.count());
            now += span.count();
        };
        hooks.end = [](std::string_view line, int status) {
            throw ProcessEnded{std::string(line), status};
        };
        return hooks;
    }
};

TEST(IdleShutdownLine, OnlyPastTheLimitWithTheTruncatedIdleTime) {
    EXPECT_FALSE(idle_shutdown_line(600.0, 600));
    EXPECT_FALSE(idle_shutdown_line(12.0, 600));
    EXPECT_EQ(idle_shutdown_line(607.9, 600),
              "[Agent] No activity for 607s - shutting down automatically.");
    EXPECT_EQ(idle_shutdown_line(600.001, 600),
              "[Agent] No activity for 600s - shutting down automatically.");
}

TEST(IdleWatchdog, EndsAtTheFirstCheckPastSixHundredSeconds) {
    FakeTime time;
    ActivityTime last{time.now};
    try {
        idle_watchdog(last, time.hooks());
        FAIL() << "the watchdog returned";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 0);
        // Checks at 15, 30, ... 600 (not past the limit), 615: the first past it.
        EXPECT_EQ(time.sleeps.size(), 41u);
        EXPECT_EQ(ended.line, "[Agent] No activity for 615s - shutting down automatically.");
    }
}

TEST(IdleWatchdog, RegularRequestsKeepTheAgentAliveAndAClockJumpEndsIt) {
    FakeTime time;
    ActivityTime last{time.now};
    ShutdownHooks hooks = time.hooks();
    auto base_sleep = hooks.sleep;
    int checks = 0;
    hooks.sleep = [&](std::chrono::duration<double> span) {
        base_sleep(span);
        if (++checks % 36 == 0) last = time.now;  // a request every 9 minutes
        if (checks == 36 * 20) time.now += 10000;  // then the clock is set far forward
    };
    try {
        idle_watchdog(last, hooks);
        FAIL() << "the watchdog returned";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(checks, 36 * 20);
        EXPECT_NE(ended.line.find("No activity for 100"), std::string::npos) << ended.line;
    }
}

TEST(DelayedExit, SleepsTheDelayThenEndsWithStatusZero) {
    FakeTime time;
    try {
        delayed_exit_after_optimize(3, time.hooks());
        FAIL();
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(time.sleeps, std::vector<double>{3.0});
        EXPECT_EQ(ended.line, "[Agent] Optimization complete - shutting down automatically.");
        EXPECT_EQ(ended.status, 0);
    }
}

}  // namespace
}  // namespace nurvo
