#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/system_metrics.h"

namespace nurvo::platform {

// Parsers of Linux's /proc texts, kept free of I/O so that they can be fed any text. Each
// answers no value when the text lacks what it looks for or holds it in an unexpected form.

/// Busy and total time of the aggregate "cpu" line of /proc/stat, in clock ticks. Total is
/// user + nice + system + idle + iowait + irq + softirq + steal (guest time is already inside
/// user and nice); busy is total less idle and iowait. Older kernels give fewer columns.
std::optional<CpuTimes> parse_proc_stat_cpu_times(std::string_view proc_stat);

/// The "btime" line of /proc/stat: boot time, whole seconds since 1970-01-01 UTC.
std::optional<std::int64_t> parse_proc_stat_boot_time(std::string_view proc_stat);

struct MemInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    bool operator==(const MemInfo&) const = default;
};

/// MemTotal and MemAvailable of /proc/meminfo in bytes. Kernels before 3.14 have no
/// MemAvailable; there MemFree + Buffers + Cached stands in for it.
std::optional<MemInfo> parse_meminfo(std::string_view meminfo);

}  // namespace nurvo::platform
