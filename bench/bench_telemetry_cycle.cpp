// CPU time of one telemetry cycle's own work: memory and disk reads, host and system names,
// the AnyDesk ID, score, label, record and document encoding. The one-second CPU sample, the
// network waits, the upload's round trip and the pause are replaced by instant stand-ins.
#include <time.h>

#include <cstdio>

#include "platform/system_identity.h"
#include "platform/system_metrics.h"
#include "runtime/activity.h"
#include "support/anydesk_id.h"
#include "telemetry/agent_loop.h"

int main() {
    using namespace nurvo;
    telemetry::TelemetryEnvironment env;
    env.device_id = "device_1577079553";
    env.api_key = "AIzaBenchKey-0123456789abcdefghijklmnopq";
    env.firestore_base_url = "http://127.0.0.1:9";
    env.config = nlohmann::json::object();
    env.system_volume = "/";
    env.read_cpu_usage = [](double) { return 12.5; };
    env.read_memory_usage = platform::read_memory_usage;
    env.read_disk_usage = platform::read_disk_usage;
    env.get_network_latency = [] { return 20.3; };
    env.get_download_speed_mbps = [] { return 40.0; };
    env.get_local_ip = [] { return std::string("192.168.0.7"); };
    env.get_host_name = platform::get_host_name;
    env.get_os_info = platform::get_os_info;
    env.get_anydesk_id = support::get_anydesk_id;
    env.wall_clock_seconds = wall_clock_seconds;
    size_t bytes = 0;
    env.send = [&bytes](const platform::HttpRequest& request) {
        bytes += request.body.size();
        return platform::HttpResponse{200, "{}"};
    };
    env.print = [](std::string_view) {};
    env.sleep = [](std::chrono::duration<double>) {};

    const int cycles = 20000;
    telemetry::LoopState state;
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (int i = 0; i < cycles; ++i) telemetry::run_telemetry_cycle(env, state);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    std::printf("telemetry cycle own work: %.1f us CPU per cycle over %d cycles (%.0f bytes/document)\n",
                seconds / cycles * 1e6, cycles, static_cast<double>(bytes) / cycles);
    return 0;
}
