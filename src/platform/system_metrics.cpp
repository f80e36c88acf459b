/*
 * Measures CPU usage from two counter samples taken around a sleep, and holds the percentage
 * arithmetic shared by both platforms. Every result is rounded to one decimal by
 * round_one_decimal.
 */
#include "platform/system_metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "runtime/number_text.h"

namespace nurvo::platform {

double read_cpu_usage(double interval_seconds) {
    // The negated comparison also rejects NaN, since every comparison with NaN is false.
    if (!(interval_seconds > 0.0) || !std::isfinite(interval_seconds)) {
        throw std::invalid_argument("read_cpu_usage: the interval must be a positive number");
    }
    const CpuTimes before = sample_cpu_times();
    std::this_thread::sleep_for(std::chrono::duration<double>(interval_seconds));
    return cpu_busy_percent(before, sample_cpu_times());
}

double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after) {
    // Equal totals would divide by zero. E.g. before total 1000 and busy 400, after total 1200 and
    // busy 450: 50 / 200 gives 25.0.
    if (after.total <= before.total) return 0.0;
    const double total = static_cast<double>(after.total - before.total);
    // Counters of some components may step back a little (Linux iowait does); never let that
    // push the share outside 0 to 100.
    const double busy =
        after.busy > before.busy ? static_cast<double>(after.busy - before.busy) : 0.0;
    return round_one_decimal(std::clamp(busy / total * 100.0, 0.0, 100.0));
}

double usage_percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0.0;
    return round_one_decimal(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

}  // namespace nurvo::platform
