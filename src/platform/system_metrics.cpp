#include "platform/system_metrics.h"

#include <algorithm>

#include "runtime/number_text.h"

namespace nurvo::platform {

double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after) {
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
