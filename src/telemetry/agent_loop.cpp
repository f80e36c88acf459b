/*
 * Runs the device's telemetry. Each cycle reads processor, memory, disk and network values through
 * the hooks of a TelemetryEnvironment, scores them, and sends them with PATCH as the Firestore
 * document named by the device ID, then prints the outcome. agent_loop repeats run_telemetry_cycle
 * for ever, carrying one LoopState from cycle to cycle and pausing after each cycle by
 * pause_seconds of the config. The state keeps the last download speed, so the slow speed test
 * runs on only some cycles. Because the API key is part of the request URL, it is cut out of every
 * error line before printing.
 */
#include "telemetry/agent_loop.h"

#include <cmath>
#include <exception>
#include <limits>

#include "runtime/constants.h"
#include "runtime/number_text.h"
#include "runtime/secret_text.h"
#include "telemetry/firestore_document.h"
#include "telemetry/health_score.h"

namespace nurvo::telemetry {
namespace {

// Bytes per gibibyte, so disk sizes go out in binary gigabytes rounded to one decimal; for example
// 536870912000 bytes gives 500.0.
constexpr double GIB = 1073741824.0;
// A latency reading at or above this value counts as offline. The cycle then skips the speed test
// and sends a speed of 0.
constexpr double OFFLINE_LATENCY = 999.0;
constexpr double DEFAULT_PAUSE_SECONDS = 10.0;
constexpr double LONGEST_PAUSE_SECONDS = 86400.0;
constexpr std::chrono::seconds UPLOAD_TIMEOUT{5};

}  // namespace

std::string document_url(std::string_view firestore_base_url, std::string_view device_id,
                         std::string_view api_key) {
    return std::string(firestore_base_url) + "/v1/projects/" + std::string(PROJECT_ID) +
           "/databases/(default)/documents/nurvo_care_devices/" + std::string(device_id) +
           "?key=" + std::string(api_key);
}

std::string without_secret(std::string text, std::string_view secret) {
    return cut_secret(std::move(text), secret, "");
}

double pause_seconds(const nlohmann::json& config) {
    if (!config.is_object()) return DEFAULT_PAUSE_SECONDS;
    const auto found = config.find("interval_seconds");
    if (found == config.end() || !found->is_number()) return DEFAULT_PAUSE_SECONDS;
    const double seconds = found->get<double>();
    // The configuration reads a number too large for a double (1e400) as the largest double:
    // no pause was meant by it, so it counts like any other value that is not a pause.
    if (std::isnan(seconds) || seconds < 0 || seconds >= std::numeric_limits<double>::max()) {
        return DEFAULT_PAUSE_SECONDS;
    }
    return std::min(seconds, LONGEST_PAUSE_SECONDS);
}

void run_telemetry_cycle(const TelemetryEnvironment& env, LoopState& state) {
    try {
        // Asks the probe for a 1-second sampling interval, which is part of how long a cycle takes
        // on top of the pause.
        const double cpu = env.read_cpu_usage(1.0);
        const double ram = env.read_memory_usage().percent;
        const double disk = env.read_disk_usage(env.system_volume).percent;
        const double disk_total_gb =
            round_one_decimal(static_cast<double>(env.read_disk_usage(env.system_volume).total) / GIB);
        const double disk_free_gb =
            round_one_decimal(static_cast<double>(env.read_disk_usage(env.system_volume).free) / GIB);
        const double latency = env.get_network_latency();

        if (latency < OFFLINE_LATENCY) {
            // While online, the speed test runs whenever the counter is a multiple of 6: on counts
            // 0, 6, 12 and so on, so on the first online cycle and every sixth one after it. The
            // cycles in between resend the speed last measured.
            if (state.speed_check_counter % 6 == 0) {
                env.print("[Agent] Measuring internet download speed...");
                state.last_download_speed = env.get_download_speed_mbps();
                env.print("[Agent] Internet download speed: " +
                          number_text(state.last_download_speed) + " Mbps");
            }
            ++state.speed_check_counter;
        } else {
            // Resetting the counter to 0 makes the first cycle back online measure the speed again
            // at once, instead of waiting out the rest of a six-cycle run.
            state.last_download_speed = 0.0;
            state.speed_check_counter = 0;
        }

        const std::string ip = env.get_local_ip();
        const std::string hostname = env.get_host_name();
        const std::string os_info = env.get_os_info();
        // The status label depends on both the score and the raw cpu and disk readings, so both
        // are computed from the same readings as the record.
        const int score = compute_health_score(cpu, ram, disk, latency);
        const std::string status = get_status_emoji(score, cpu, disk);

        Record record;
        record.push_back({"device_id", env.device_id});
        record.push_back({"hostname", hostname});
        record.push_back({"os_info", os_info});
        record.push_back({"ip_address", ip});
        record.push_back({"cpu_usage", cpu});
        record.push_back({"ram_usage", ram});
        record.push_back({"disk_usage", disk});
        record.push_back({"disk_total_gb", disk_total_gb});
        record.push_back({"disk_free_gb", disk_free_gb});
        record.push_back({"latency", latency});
        record.push_back({"download_speed_mbps", state.last_download_speed});
        record.push_back({"health_score", std::int64_t{score}});
        record.push_back({"status", status});
        record.push_back({"anydesk_id", env.get_anydesk_id().value_or("")});
        // Milliseconds of wall-clock time, truncated and kept as an integer, so the document gets
        // an integerValue; for example 1.5 s becomes 1500.
        const auto now_ms = static_cast<std::int64_t>(env.wall_clock_seconds() * 1000.0);
        record.push_back({"last_updated", now_ms});

        // The key is checked only after all readings are taken. A missing key therefore still runs
        // every probe, and maybe a speed test, before the catch below prints the error.
        if (env.api_key.empty()) {
            throw std::runtime_error("the installation setting \"api_key\" is missing");
        }
        platform::HttpRequest request;
        request.method = "PATCH";
        request.url = document_url(env.firestore_base_url, env.device_id, env.api_key);
        request.headers.push_back({"Content-Type", "application/json"});
        // With ensure_ascii off, the Korean status label stays UTF-8. The replace handler turns
        // invalid UTF-8 in texts such as the hostname into U+FFFD instead of throwing.
        request.body = dict_to_firestore_document(record).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        request.timeout = UPLOAD_TIMEOUT;
        const platform::HttpResponse response = env.send(request);

        // Only exactly 200 counts as success; any other status prints the answer's body with the
        // key removed.
        if (response.status == 200) {
            env.print("[Agent] Telemetry posted successfully. Status: " +
                      status_text_for_console(status) + " | Score: " +
                      number_text(std::int64_t{score}) + " | CPU: " + number_text(cpu) +
                      "% | RAM: " + number_text(ram) + "% | Speed: " +
                      number_text(state.last_download_speed) + " Mbps");
        } else {
            env.print(without_secret("[Agent Error] Firestore responded with code " +
                                         number_text(std::int64_t{response.status}) + ": " +
                                         response.body,
                                     env.api_key));
        }
    } catch (const std::exception& error) {
        env.print(without_secret(
            std::string("[Agent Error] Exception in background loop: ") + error.what(),
            env.api_key));
    }
}

// A fresh LoopState at each start means the first online cycle always runs the speed test.
void agent_loop(const TelemetryEnvironment& env) {
    LoopState state;
    env.print("[Agent] Telemetry background thread started.");
    for (;;) {
        run_telemetry_cycle(env, state);
        env.sleep(std::chrono::duration<double>(pause_seconds(env.config)));
    }
}

}  // namespace nurvo::telemetry
