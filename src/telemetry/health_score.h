#pragma once
#include <string>
#include <string_view>

namespace nurvo::telemetry {

/// The health score, 0 to 100: 100 less one penalty per reading above its threshold (processor
/// and memory above 80 percent, disk above 85 percent, latency above 150 ms). Each penalty is
/// truncated to a whole number on its own, and the result never drops below 0.
int compute_health_score(double cpu, double ram, double disk, double latency);

/// The status label: an emoji, one space and a Korean word, from critical ("🔴 긴급") through
/// warning ("🟠 경고") and caution ("🟡 주의") to normal ("🟢 정상"). `cpu` and `disk` are
/// the readings that went into `score`.
std::string get_status_emoji(int score, double cpu, double disk);

/// The label as the telemetry console line shows it: its emoji replaced by CRITICAL, WARNING,
/// CAUTION or OK, the space and the Korean word kept. Other text comes back unchanged.
std::string status_text_for_console(std::string_view label);

}  // namespace nurvo::telemetry
