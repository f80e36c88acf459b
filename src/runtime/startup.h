#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/installation_settings.h"

namespace nurvo {

/// Everything start-up fixes before the first background thread starts; read-only after.
struct StartupValues {
    nlohmann::json config;
    InstallationSettings settings;
    std::string device_id;
};

/// A failure that stops start-up before the banner.
class StartupFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Creates the configuration file when absent (printing the creation line), loads it, reads
/// the installation settings (printing one warning per missing setting) and computes the
/// device ID. Throws StartupFailure naming what failed.
StartupValues prepare_startup(const std::filesystem::path& config_file,
                              const std::filesystem::path& settings_file);

/// The installation settings file as start-up reads it, faults noted; a file that cannot be
/// read throws StartupFailure in the words start-up stops with.
LoadedSettings read_settings_for_startup(const std::filesystem::path& settings_file);

/// Throws StartupFailure, in the words start-up stops with, when `loaded` holds a fault.
void refuse_faulty_settings(const LoadedSettings& loaded,
                            const std::filesystem::path& settings_file);

/// The line written to standard error when start-up stops for `reason`.
std::string startup_stopped_line(std::string_view reason);

/// The seven banner lines.
std::vector<std::string> banner_lines(const std::string& device_id);

/// The line written just before the HTTP service runs.
std::string start_line();

}  // namespace nurvo
