/*
 * Binds each probe of a pc-check to the platform or probes function that does the real reading.
 * The platform and probe functions are bound directly, the path test is wrapped to convert its
 * argument, and the two network probes carry the resolver address and host moved into their
 * lambdas.
 */
#include "maintenance/pc_check.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "probes/network_probes.h"
#include "probes/windows_health.h"
#include "runtime/activity.h"

namespace nurvo::maintenance {

PcCheckSettings make_pc_check_settings(std::string public_dns_address, std::string dns_check_host) {
    PcCheckSettings settings;
    settings.read_cpu_usage = platform::read_cpu_usage;
    settings.read_memory_usage = platform::read_memory_usage;
    // The check passes paths as UTF-8 text, so each is converted to a filesystem path before the
    // test.
    settings.path_exists = [](std::string_view path) {
        return platform::path_exists(platform::path_from_utf8(path));
    };
    settings.read_disk_usage = platform::read_disk_usage;
    settings.check_disk_health_status = probes::check_disk_health_status;
    settings.check_disk_media_type = probes::check_disk_media_type;
    settings.get_startup_programs_count = probes::get_startup_programs_count;
    settings.read_boot_time = platform::read_boot_time;
    settings.wall_clock = wall_clock_seconds;
    // The lambda owns the address, so the settings stay valid after the arguments are gone.
    settings.get_network_latency = [address = std::move(public_dns_address)] {
        return probes::get_network_latency(address);
    };
    settings.check_dns_resolution = [host = std::move(dns_check_host)] {
        return probes::check_dns_resolution(host);
    };
    settings.get_printer_spooler_status = probes::get_printer_spooler_status;
    return settings;
}

}  // namespace nurvo::maintenance
