/*
 * Builds everything start-up needs before the agent runs, in a fixed order: it creates the
 * configuration file if absent, loads it, reads the installation settings, stops on any fault in
 * them, prints one warning per missing setting, then computes the device ID. Each failure is
 * rethrown as StartupFailure, with a lead naming the step that failed. The remaining functions
 * only build the text lines start-up prints.
 */
#include "runtime/startup.h"

#include "platform/console.h"
#include "platform/node_number.h"
#include "platform/utf8_path.h"
#include "runtime/agent_config.h"
#include "runtime/constants.h"
#include "runtime/device_id.h"
#include "runtime/number_text.h"

namespace nurvo {
namespace {

// Shared by the read failure and the fault refusal, so a settings problem always begins with the
// same words whether the file could not be read or was read with faults.
constexpr std::string_view SETTINGS_FAILURE_LEAD = "cannot load the installation settings: ";

}  // namespace

StartupValues prepare_startup(const std::filesystem::path& config_file,
                              const std::filesystem::path& settings_file) {
    StartupValues values;
    try {
        // Creation comes before loading so that on a first run load_config finds the default file
        // instead of failing.
        if (create_default_config_if_absent(config_file)) {
            platform::write_stdout_line("[Agent] Created default configuration file: " +
                                        std::string(CONFIG_FILE));
        }
    } catch (const std::exception& error) {
        throw StartupFailure(std::string("cannot create the configuration file: ") + error.what());
    }
    try {
        values.config = load_config(config_file);
    } catch (const std::exception& error) {
        throw StartupFailure(std::string("cannot load the configuration file: ") + error.what());
    }
    LoadedSettings loaded = read_settings_for_startup(settings_file);
    // Faults are checked before the warnings loop, so a refused file stops start-up without any
    // missing-setting warnings being printed.
    refuse_faulty_settings(loaded, settings_file);
    for (const auto& name : loaded.missing) {
        platform::write_stdout_line(
            missing_setting_line(name, platform::path_to_utf8(settings_file)));
    }
    // The settings are moved out only after the fault check has passed.
    values.settings = std::move(loaded.settings);
    values.device_id = compute_device_id(platform::get_time_uuid_node());
    return values;
}

LoadedSettings read_settings_for_startup(const std::filesystem::path& settings_file) {
    try {
        return load_installation_settings(settings_file);
    } catch (const std::exception& error) {
        throw StartupFailure(std::string(SETTINGS_FAILURE_LEAD) + error.what());
    }
}

void refuse_faulty_settings(const LoadedSettings& loaded,
                            const std::filesystem::path& settings_file) {
    if (loaded.faults.empty()) return;
    throw StartupFailure(std::string(SETTINGS_FAILURE_LEAD) +
                         platform::path_to_utf8(settings_file) + ": " + faults_text(loaded.faults));
}

std::string startup_stopped_line(std::string_view reason) {
    return "[Agent Error] Start-up stopped: " + std::string(reason);
}

std::vector<std::string> banner_lines(const std::string& device_id) {
    const std::string rule(52, '=');
    return {
        rule,
        "     NURVO AI RORE - INTEGRATED CONSOLE AGENT v2.0",
        "     Device ID: " + device_id,
        "     이 창은 진단/최적화 중에만 필요합니다.",
        "     PC 최적화가 끝나면 잠시 후 자동으로 종료되며, 그 전이라도 " +
            number_text(std::int64_t{IDLE_TIMEOUT_SECONDS / 60}) +
            "분간 사용하지 않으면 자동 종료됩니다.",
        "     지금 바로 끄시려면 이 창을 닫으면 됩니다.",
        rule,
    };
}

std::string start_line() {
    return "[Agent] Starting local API server on 127.0.0.1:8000 (이 컴퓨터에서만 접근 가능)...";
}

}  // namespace nurvo
