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

/// A setting that stops start-up. `text` names the member (empty for the file as a whole)
/// and never holds a key's value.
struct SettingFault {
    std::string member;
    std::string text;
};

struct LoadedSettings {
    InstallationSettings settings;
    std::vector<std::string> missing;  // names of required settings that are absent or empty
    std::vector<SettingFault> faults;
    std::vector<std::string> given;    // the members the file sets, in the settings' order
    std::vector<std::string> unknown;  // members the agent does not read, by name
    bool file_found = true;
};

/// The members of the settings file, in the order in which they are described.
inline constexpr std::string_view SETTING_NAMES[] = {
    "api_key",         "gemini_api_key_fallback", "allowed_origins",      "firestore_base_url",
    "gemini_base_url", "speed_test_url",          "anydesk_download_url", "public_dns_address",
    "dns_check_host",
};

/// Reads the settings file's text and notes every fault: text that is not a JSON object,
/// members of the wrong type, an origin that browsers would never send, an endpoint that is
/// not https (http only for loopback hosts), a key with characters a Google API key never has.
LoadedSettings read_installation_settings(std::string_view text);

/// As read_installation_settings, but any fault throws std::runtime_error naming them all.
LoadedSettings parse_installation_settings(std::string_view text);

/// Reads the settings file; its faults are noted, not thrown. A missing file is not fatal and
/// leaves every required setting missing; a file that cannot be read throws, naming the file.
LoadedSettings load_installation_settings(const std::filesystem::path& file);

/// The faults joined into one text.
std::string faults_text(const std::vector<SettingFault>& faults);

/// "[Agent Warning] ..." line for a missing setting: names the setting and the settings file
/// (`settings_file`, the full path), never a value, and where to read how to write it.
std::string missing_setting_line(std::string_view name, std::string_view settings_file);

}  // namespace nurvo
