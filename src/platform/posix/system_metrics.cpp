/*
 * Reads Linux counters from /proc/stat and /proc/meminfo through the shared parsers, and disk
 * space through statvfs, turning raw numbers into the structures and percentages of
 * system_metrics.h. Unparsable content becomes SystemError with code 0 naming what was missing;
 * failed system calls carry their errno.
 */
#include "platform/system_metrics.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "platform/files.h"
#include "platform/proc_parsers.h"
#include "platform/system_error_text.h"

namespace nurvo::platform {
namespace {

constexpr const char* PROC_STAT = "/proc/stat";
constexpr const char* PROC_MEMINFO = "/proc/meminfo";

// Code 0 marks a file that was read but held no usable line, as opposed to an errno failure.
[[noreturn]] void throw_unexpected_content(const char* file, std::string_view missing) {
    throw SystemError(
        format_system_error("read", file, std::string("no ") + std::string(missing), 0));
}

}  // namespace

CpuTimes sample_cpu_times() {
    const auto times = parse_proc_stat_cpu_times(read_file(PROC_STAT));
    if (!times) throw_unexpected_content(PROC_STAT, "readable cpu line");
    return *times;
}

MemoryUsage read_memory_usage() {
    const auto info = parse_meminfo(read_file(PROC_MEMINFO));
    if (!info) throw_unexpected_content(PROC_MEMINFO, "readable MemTotal and MemAvailable");
    // MemAvailable above MemTotal would wrap the unsigned difference, so in use is counted as 0
    // then.
    const std::uint64_t in_use =
        info->available_bytes < info->total_bytes ? info->total_bytes - info->available_bytes : 0;
    return MemoryUsage{info->total_bytes, usage_percent(in_use, info->total_bytes)};
}

DiskUsage read_disk_usage(const std::string& path_utf8) {
    struct statvfs volume {};
    if (::statvfs(path_utf8.c_str(), &volume) != 0) {
        const int error = errno;
        throw SystemError(format_system_error("statvfs", path_utf8, describe_errno(error), error));
    }
    const std::uint64_t fragment = volume.f_frsize;
    DiskUsage usage;
    usage.total = static_cast<std::uint64_t>(volume.f_blocks) * fragment;
    // f_bfree includes blocks reserved for the superuser and f_bavail does not, so reserved blocks
    // fall outside both used and free. E.g. 1000 blocks, 300 free, 250 available: used 700, free
    // 250, percent 700 / 950 = 73.7.
    usage.used = static_cast<std::uint64_t>(volume.f_blocks - volume.f_bfree) * fragment;
    usage.free = static_cast<std::uint64_t>(volume.f_bavail) * fragment;
    usage.percent = usage_percent(usage.used, usage.used + usage.free);
    return usage;
}

double read_boot_time() {
    const auto boot_time = parse_proc_stat_boot_time(read_file(PROC_STAT));
    if (!boot_time) throw_unexpected_content(PROC_STAT, "readable btime line");
    return static_cast<double>(*boot_time);
}

}  // namespace nurvo::platform
