/*
 * Connects the telemetry cycle to the running system. make_telemetry_environment copies the device
 * ID, key, Firestore base URL and configuration from the start-up values, then points each hook at
 * a platform, probe or support function. The network probes are lambdas that capture their address
 * or URL by value, so the returned environment keeps no reference to `values` after the call.
 */
#include "telemetry/telemetry_environment.h"

#include <thread>

#include "platform/console.h"
#include "platform/host_system.h"
#include "platform/system_identity.h"
#include "probes/download_speed.h"
#include "probes/network_probes.h"
#include "runtime/activity.h"
#include "support/anydesk_id.h"

namespace nurvo::telemetry {

TelemetryEnvironment make_telemetry_environment(const StartupValues& values) {
    const InstallationSettings& settings = values.settings;
    TelemetryEnvironment env;
    env.device_id = values.device_id;
    env.api_key = settings.api_key;
    env.firestore_base_url = settings.firestore_base_url;
    env.config = values.config;
    // The volume whose usage and size the cycle reports.
    env.system_volume = platform::is_windows() ? "C:\\" : "/";
    env.read_cpu_usage = platform::read_cpu_usage;
    env.read_memory_usage = platform::read_memory_usage;
    env.read_disk_usage = platform::read_disk_usage;
    env.get_network_latency = [address = settings.public_dns_address] {
        return probes::get_network_latency(address);
    };
    env.get_download_speed_mbps = [url = settings.speed_test_url] {
        return probes::get_download_speed_mbps(url);
    };
    env.get_local_ip = [address = settings.public_dns_address] {
        return probes::get_local_ip(address);
    };
    env.get_host_name = platform::get_host_name;
    env.get_os_info = platform::get_os_info;
    env.get_anydesk_id = support::get_anydesk_id;
    env.wall_clock_seconds = wall_clock_seconds;
    env.send = platform::http_send;
    env.print = platform::write_stdout_line;
    // Blocks the calling thread, which is the telemetry thread when agent_loop runs on it.
    env.sleep = [](std::chrono::duration<double> span) { std::this_thread::sleep_for(span); };
    return env;
}

}  // namespace nurvo::telemetry
