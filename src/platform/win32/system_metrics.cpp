/*
 * Samples the system-wide CPU times, physical memory use, disk use and boot time. Each call stands
 * alone and throws SystemError when Windows refuses it. CPU times are counts since boot, in
 * 100-nanosecond ticks.
 */
#include "platform/system_metrics.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "platform/system_error_text.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {
namespace {

[[noreturn]] void throw_last_error(std::string_view call, std::string_view subject) {
    const DWORD error = GetLastError();
    throw SystemError(
        format_system_error(call, subject, describe_last_error(error), static_cast<long>(error)));
}

// Joins the two 32-bit halves into one 64-bit tick count.
std::uint64_t ticks_of(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

CpuTimes sample_cpu_times() {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) throw_last_error("GetSystemTimes", "");
    // Kernel time includes the idle time.
    const std::uint64_t total = ticks_of(kernel) + ticks_of(user);
    const std::uint64_t idle_ticks = ticks_of(idle);
    // Busy time is total minus idle; for example, kernel 600, user 200 and idle 500 give busy 300
    // of 800. A sample where idle exceeds the total gives zero instead of wrapping.
    return CpuTimes{total > idle_ticks ? total - idle_ticks : 0, total};
}

MemoryUsage read_memory_usage() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) throw_last_error("GlobalMemoryStatusEx", "");
    const std::uint64_t total = status.ullTotalPhys;
    // Kept at zero if the available memory ever exceeds the total, instead of wrapping.
    const std::uint64_t in_use = status.ullAvailPhys < total ? total - status.ullAvailPhys : 0;
    return MemoryUsage{total, usage_percent(in_use, total)};
}

DiskUsage read_disk_usage(const std::string& path_utf8) {
    const std::wstring path = utf8_to_wide(path_utf8);
    ULARGE_INTEGER available_to_caller{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available_to_caller, &total, &total_free)) {
        throw_last_error("GetDiskFreeSpaceExW", path_utf8);
    }
    DiskUsage usage;
    usage.total = total.QuadPart;
    // Free space on the whole volume, not the amount that quotas leave to this caller.
    usage.free = total_free.QuadPart;
    usage.used = usage.total > usage.free ? usage.total - usage.free : 0;
    usage.percent = usage_percent(usage.used, usage.total);
    return usage;
}

double read_boot_time() {
    // Uptime from the tick count, taken against the wall clock at the same moment.
    const ULONGLONG uptime_ms = GetTickCount64();
    const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds since the clock's epoch, as a fraction; for example, now at 1000.5 s and an uptime
    // of 500000 ms give 500.5.
    return now.count() - static_cast<double>(uptime_ms) / 1000.0;
}

}  // namespace nurvo::platform
