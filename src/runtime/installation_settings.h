#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/constants.h"

namespace nurvo {

/// Values supplied with each installation in SETTINGS_FILE beside the executable; never built
/// into the program. The endpoint members exist so that staging emulators and tests can stand
/// in for the cloud; their defaults are the production endpoints.
struct InstallationSettings {
    std::string api_key;
    std::string gemini_api_key_fallback;
    std::vector<std::string> allowed_origins;
    std::string firestore_base_url{FIRESTORE_BASE_URL};
    std::string gemini_base_url{GEMINI_BASE_URL};
    std::string speed_test_url{SPEED_TEST_URL};
    std::string anydesk_download_url{ANYDESK_DOWNLOAD_URL};
    std::string public_dns_address{PUBLIC_DNS_ADDRESS};
    std::string dns_check_host{DNS_CHECK_HOST};
};

struct LoadedSettings {
    InstallationSettings settings;
    std::vector<std::string> missing;  // names of required settings that are absent or empty
};

/// Parses the settings file's text. Text that is not a JSON object, members of the wrong
/// type, an endpoint that is not https (http only for loopback hosts) or a key with
/// characters a Google API key never has throws std::runtime_error naming the member.
LoadedSettings parse_installation_settings(std::string_view text);

/// Reads the settings file; a missing file is not fatal and leaves every setting missing.
LoadedSettings load_installation_settings(const std::filesystem::path& file);

/// "[Agent Warning] ..." line for a missing setting; names the setting, never a value.
std::string missing_setting_line(std::string_view name);

}  // namespace nurvo
