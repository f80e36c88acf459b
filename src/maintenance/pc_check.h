#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "http_api/answer.h"
#include "platform/system_metrics.h"

namespace nurvo::maintenance {

/// CPU sampling of one check: short, since the page waits for the whole answer.
inline constexpr double PC_CHECK_CPU_INTERVAL_SECONDS = 0.1;

/// The volume measured: drive C when there is one, otherwise the working directory's.
inline constexpr std::string_view PC_CHECK_DRIVE_C = "C:";
inline constexpr std::string_view PC_CHECK_WORKING_DIRECTORY = ".";

inline constexpr std::string_view PC_CHECK_FAILURE_LEAD = "Failed to query system stats: ";

/// Everything one check read, as the probes gave it.
struct PcCheckReadings {
    double cpu_usage = 0.0;  // percent, one decimal
    platform::MemoryUsage memory;
    std::string disk_path;  // the path whose volume `disk` describes
    platform::DiskUsage disk;
    std::string disk_health;
    std::string drive_type;
    int startup_count = 0;
    double boot_time = 0.0;  // seconds since 1970-01-01 00:00:00 UTC
    double latency_ms = 0.0;
    bool dns_resolves = false;
    std::string printer_status;
};

/// The share of the volume in use, computed from `used` and `total` (the reading's own
/// `percent` is not used), one decimal. Throws std::runtime_error naming `path` when the
/// total is 0, for which no share exists.
double disk_used_percent(const platform::DiskUsage& disk, std::string_view path);

/// The thirteen metrics in the order the page expects: GiB and hours rounded to one decimal,
/// the latency cut to whole milliseconds, the DNS check as a word. Reals stay reals also when
/// whole (16.0) and counts stay integers. `now` is the wall-clock time at which the boot time
/// was read. Throws like disk_used_percent for a disk total of 0.
http_api::Json pc_check_metrics(const PcCheckReadings& readings, double now);

/// The probes one check calls, in the order it calls them. The running agent binds the real
/// ones (make_pc_check_settings); tests bind their own.
struct PcCheckSettings {
    std::function<double(double interval_seconds)> read_cpu_usage;
    std::function<platform::MemoryUsage()> read_memory_usage;
    std::function<bool(std::string_view path)> path_exists;  // never throws
    std::function<platform::DiskUsage(const std::string& path)> read_disk_usage;
    std::function<std::string()> check_disk_health_status;
    std::function<std::string()> check_disk_media_type;
    std::function<int()> get_startup_programs_count;
    std::function<double()> read_boot_time;
    std::function<double()> wall_clock;  // seconds since 1970-01-01 00:00:00 UTC
    std::function<double()> get_network_latency;
    std::function<bool()> check_dns_resolution;
    std::function<std::string()> get_printer_spooler_status;
};

/// The real probes, with the network ones aimed at the installation's resolver and host.
PcCheckSettings make_pc_check_settings(std::string public_dns_address, std::string dns_check_host);

/// Handler of GET /api/pc-check: {"status": "success", "metrics": {...}}. The first failing
/// read (or a disk total of 0) ends the check at once, before any later probe runs, with the
/// error answer "Failed to query system stats: " and the failure's text. Prints nothing and
/// keeps nothing, so several checks may run at once.
http_api::Answer pc_check(const PcCheckSettings& probes);

}  // namespace nurvo::maintenance
