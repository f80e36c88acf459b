#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/system_metrics.h"

namespace nurvo::telemetry {

/// What one telemetry cycle reads, calls and prints. Production wiring fills it with the real
/// probes, clock and HTTP client; tests replace any of them.
struct TelemetryEnvironment {
    std::string device_id;
    std::string api_key;
    std::string firestore_base_url;
    nlohmann::json config;
    std::string system_volume;  // "C:\" on Windows, "/" elsewhere

    std::function<double(double interval_seconds)> read_cpu_usage;
    std::function<platform::MemoryUsage()> read_memory_usage;
    std::function<platform::DiskUsage(const std::string& path)> read_disk_usage;
    std::function<double()> get_network_latency;
    std::function<double()> get_download_speed_mbps;
    std::function<std::string()> get_local_ip;
    std::function<std::string()> get_host_name;
    std::function<std::string()> get_os_info;
    std::function<std::optional<std::string>()> get_anydesk_id;
    std::function<double()> wall_clock_seconds;
    std::function<platform::HttpResponse(const platform::HttpRequest&)> send;
    std::function<void(std::string_view line)> print;
    std::function<void(std::chrono::duration<double>)> sleep;
};

/// The loop's own state, set afresh at every start of the agent.
struct LoopState {
    double last_download_speed = 0.0;
    std::int64_t speed_check_counter = 0;
};

/// The Firestore REST URL of this device's document; `key` is its only query parameter.
std::string document_url(std::string_view firestore_base_url, std::string_view device_id,
                         std::string_view api_key);

/// `text` with every occurrence of `secret` cut out.
std::string without_secret(std::string text, std::string_view secret);

/// Seconds to pause after a cycle. `interval_seconds` of a JSON-object config when it is a
/// number that is not negative; a value over one day is taken as one day. Anything else (no
/// member, a text, null, a boolean, a negative number, a number too large for a double, a
/// config that is not an object) gives the 10-second default.
double pause_seconds(const nlohmann::json& config);

/// One cycle: measure, score, upload, print the outcome. Never throws: a failure ends the
/// cycle with the error line, keeping the state changes made before it.
void run_telemetry_cycle(const TelemetryEnvironment& environment, LoopState& state);

/// The telemetry thread's body: prints the start line, then cycles and pauses for ever.
[[noreturn]] void agent_loop(const TelemetryEnvironment& environment);

}  // namespace nurvo::telemetry
