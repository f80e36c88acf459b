#pragma once
#include <cstdint>
#include <string>

namespace nurvo::platform {

// Readings of the operating system's counters. Each call takes its own samples and keeps
// nothing, so calls from several threads do not disturb each other. Failures throw
// SystemError naming the call, its subject and the system's reason.

struct MemoryUsage {
    std::uint64_t total = 0;  // physical memory, bytes
    double percent = 0.0;     // share in use, one decimal
};

struct DiskUsage {
    std::uint64_t total = 0;  // bytes
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    double percent = 0.0;  // share in use, one decimal
};

/// The share of processor time, all processors together, spent busy during the next
/// `interval_seconds` (greater than 0; std::invalid_argument otherwise), one decimal. Blocks
/// for the whole interval. Idle time (and, on Linux, time waiting for I/O) counts as not busy.
double read_cpu_usage(double interval_seconds);

/// Physical memory and the share of it in use: total less what the system reports as
/// available (Linux MemAvailable; Windows ullAvailPhys).
MemoryUsage read_memory_usage();

/// Space of the volume that holds `path_utf8`. On Windows used = total - free (free being all
/// free bytes of the volume) and percent = used / total * 100. Elsewhere, as df shows it,
/// blocks reserved for the superuser count neither as used nor as free: used = (blocks - free
/// blocks) * fragment size, free = blocks available to users * fragment size, and percent =
/// used / (used + free) * 100. Percent is 0.0 for a volume without any space.
DiskUsage read_disk_usage(const std::string& path_utf8);

/// When the system last started, seconds since 1970-01-01 00:00:00 UTC.
double read_boot_time();

// Arithmetic shared by both sides.

/// Busy and total processor time since some fixed point, in any one unit.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    bool operator==(const CpuTimes&) const = default;
};

/// The processor counters now; each side reads its own system's (POSIX: /proc/stat;
/// Windows: GetSystemTimes). read_cpu_usage takes two of these around its interval.
CpuTimes sample_cpu_times();

/// Busy share of the time between two samples, in percent with one decimal, kept within 0 to
/// 100; 0.0 when no time passed or the counters went backwards.
double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after);

/// part / whole * 100 with one decimal; 0.0 when `whole` is 0.
double usage_percent(std::uint64_t part, std::uint64_t whole);

}  // namespace nurvo::platform
