/*
 * Reads the PC's metrics through the PcCheckSettings probes and shapes them into the JSON the
 * check answers with. pc_check calls each probe in a fixed order and keeps what it returns in a
 * PcCheckReadings, and pc_check_metrics then converts units and rounds. Any std::exception, from a
 * probe or from the zero-size disk check, becomes one error answer.
 */
#include "maintenance/pc_check.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "runtime/number_text.h"

namespace nurvo::maintenance {
namespace {

// 2^30 bytes: sizes go out in GiB under the "_gb" keys.
constexpr double BYTES_PER_GIB = 1073741824.0;
constexpr double SECONDS_PER_HOUR = 3600.0;

// 17,179,869,184 bytes gives 16.0.
double gibibytes(std::uint64_t bytes) {
    return round_one_decimal(static_cast<double>(bytes) / BYTES_PER_GIB);
}

}  // namespace

double disk_used_percent(const platform::DiskUsage& disk, std::string_view path) {
    // Guards the division in usage_percent; naming the path shows which volume reported no size.
    if (disk.total == 0) {
        throw std::runtime_error("read_disk_usage(" + std::string(path) +
                                 "): the volume reports a total size of 0 bytes");
    }
    return platform::usage_percent(disk.used, disk.total);
}

http_api::Json pc_check_metrics(const PcCheckReadings& readings, double now) {
    http_api::Json metrics = http_api::Json::object();
    metrics["cpu_usage"] = readings.cpu_usage;
    metrics["ram_total_gb"] = gibibytes(readings.memory.total);
    metrics["ram_used_percent"] = readings.memory.percent;
    metrics["disk_total_gb"] = gibibytes(readings.disk.total);
    metrics["disk_free_gb"] = gibibytes(readings.disk.free);
    metrics["disk_used_percent"] = disk_used_percent(readings.disk, readings.disk_path);
    metrics["disk_health"] = readings.disk_health;
    metrics["drive_type"] = readings.drive_type;
    // Made int64 so the JSON holds an integer, not a real.
    metrics["startup_count"] = std::int64_t{readings.startup_count};
    // A difference of 5400 seconds gives 1.5 hours.
    metrics["uptime_hours"] = round_one_decimal((now - readings.boot_time) / SECONDS_PER_HOUR);
    // The latency probe answers at most a few thousand milliseconds (999.0 when it failed).
    metrics["ping_ms"] = static_cast<std::int64_t>(std::trunc(readings.latency_ms));
    metrics["dns_status"] = readings.dns_resolves ? "정상" : "오류";
    metrics["printer_status"] = readings.printer_status;
    return metrics;
}

http_api::Answer pc_check(const PcCheckSettings& probes) {
    try {
        PcCheckReadings readings;
        readings.cpu_usage = probes.read_cpu_usage(PC_CHECK_CPU_INTERVAL_SECONDS);
        readings.memory = probes.read_memory_usage();
        readings.disk_path = std::string(
            probes.path_exists(PC_CHECK_DRIVE_C) ? PC_CHECK_DRIVE_C : PC_CHECK_WORKING_DIRECTORY);
        readings.disk = probes.read_disk_usage(readings.disk_path);
        // A volume without size stops the check here, before the slow Windows queries.
        disk_used_percent(readings.disk, readings.disk_path);
        readings.disk_health = probes.check_disk_health_status();
        readings.drive_type = probes.check_disk_media_type();
        readings.startup_count = probes.get_startup_programs_count();
        readings.boot_time = probes.read_boot_time();
        // Read right after the boot time, so uptime is measured against a close clock reading.
        const double now = probes.wall_clock();
        readings.latency_ms = probes.get_network_latency();
        readings.dns_resolves = probes.check_dns_resolution();
        readings.printer_status = probes.get_printer_spooler_status();

        http_api::Json answer = http_api::Json::object();
        answer["status"] = "success";
        answer["metrics"] = pc_check_metrics(readings, now);
        return http_api::success_answer(std::move(answer));
    } catch (const std::exception& failure) {
        return http_api::error_answer(std::string(PC_CHECK_FAILURE_LEAD) + failure.what());
    }
}

}  // namespace nurvo::maintenance
