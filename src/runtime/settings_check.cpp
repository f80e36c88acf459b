/*
 * Reports on a settings file and gives a verdict, using start-up's own reading and refusal code so
 * that the report matches what the agent would do. check_settings_file reads the file through
 * read_settings_for_startup, lists each setting with describe_settings, then calls
 * refuse_faulty_settings. A StartupFailure from either call ends the report as refused, with the
 * agent's stop line. Missing settings or doubtful lines make the verdict incomplete. Values are
 * printed only as JSON texts, and keys only as their length.
 */
#include "runtime/settings_check.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/utf8_path.h"
#include "runtime/constants.h"
#include "runtime/endpoint_url.h"
#include "runtime/startup.h"
#include "runtime/web_origin.h"

namespace nurvo {
namespace {

constexpr std::size_t GOOGLE_API_KEY_LENGTH = 39;

// Values are shown as JSON texts, so that no byte of a file can steer the terminal.
std::string as_json_text(std::string_view value) {
    // ensure_ascii is off and error_handler_t::replace is on, so invalid UTF-8 becomes a
    // replacement character instead of throwing; control characters come out escaped.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Any name other than the two keys is taken as allowed_origins.
std::string missing_effect(std::string_view name) {
    if (name == "api_key") return "every telemetry upload to Firestore fails";
    if (name == "gemini_api_key_fallback") {
        return "a diagnosis fails unless config.json in the working directory names "
               "gemini_api_key";
    }
    return "every request from a web page is refused (403)";
}

std::string key_line(std::string_view name, const std::string& key, bool& doubtful) {
    const std::string length = std::to_string(key.size());
    // Only the length is judged: a 39-character key is reported as well formed, while any other
    // length sets doubtful even though the agent still accepts it.
    if (key.size() == GOOGLE_API_KEY_LENGTH) {
        return std::string(name) + ": present, " + length +
               " characters in the form of a Google API key (value not shown)";
    }
    doubtful = true;
    return std::string(name) + ": DOUBTFUL: present, " + length +
           " characters (value not shown); a Google API key has 39, so the agent takes it but "
           "Google will refuse it";
}

std::string endpoint_line(std::string_view name, const std::string& url, bool given) {
    std::string line = std::string(name) + ": " + as_json_text(url);
    if (!given) return line + " (default: the production endpoint)";
    // Only a given URL that passed loading reaches this point, because faulty members are listed
    // as refusals instead. So a URL that is not https here is loopback http.
    const auto parts = parse_endpoint_url(url);
    return line + (parts && parts->scheme == "https" ? " (set; https)"
                                                     : " (set; http to a loopback host)");
}

SettingsCheck refused(SettingsCheck check, const StartupFailure& failure) {
    check.lines.push_back("Refused. The agent would stop at start-up with:");
    // The failure text goes through startup_stopped_line, the stop line that start-up code
    // produces.
    check.lines.push_back(startup_stopped_line(failure.what()));
    check.verdict = SettingsVerdict::refused;
    return check;
}

}  // namespace

std::vector<std::string> describe_settings(const LoadedSettings& loaded, bool& doubtful) {
    std::vector<std::string> lines;
    for (const SettingFault& fault : loaded.faults) {
        if (fault.member.empty()) lines.push_back("REFUSED: " + fault.text);
    }
    // A fault with an empty member means no member was read, so only those file-wide lines are
    // returned.
    if (!lines.empty()) return lines;  // the file as a whole is unusable

    const InstallationSettings& settings = loaded.settings;
    for (const std::string_view name : SETTING_NAMES) {
        const bool given = contains(loaded.given, name);
        // Faults of single origins are shown beside each entry below.
        const bool faults_shown_per_entry =
            name == "allowed_origins" && !settings.allowed_origins.empty();
        std::vector<std::string> refusals;
        for (const SettingFault& fault : loaded.faults) {
            // Faults of any other member replace its value line. When allowed_origins is empty,
            // for example because it had the wrong type, its faults are shown here too.
            if (fault.member == name && !faults_shown_per_entry) {
                refusals.push_back(std::string(name) + ": REFUSED: " + fault.text);
            }
        }
        if (!refusals.empty()) {
            lines.insert(lines.end(), refusals.begin(), refusals.end());
            continue;
        }
        // Only the three required names can be in missing; every other member falls through to its
        // value line.
        if (contains(loaded.missing, name)) {
            lines.push_back(std::string(name) + ": MISSING: " + missing_effect(name));
            continue;
        }
        if (name == "api_key") {
            lines.push_back(key_line(name, settings.api_key, doubtful));
        } else if (name == "gemini_api_key_fallback") {
            lines.push_back(key_line(name, settings.gemini_api_key_fallback, doubtful));
        } else if (name == "allowed_origins") {
            lines.push_back(std::string(name) + ": " +
                            std::to_string(settings.allowed_origins.size()) +
                            (settings.allowed_origins.size() == 1 ? " entry" : " entries"));
            // Each entry is checked again with origin_entry_problem, so the bad entries that
            // loading stored are marked REFUSED one by one.
            for (const std::string& origin : settings.allowed_origins) {
                const auto problem = origin_entry_problem(origin);
                lines.push_back("  " + as_json_text(origin) +
                                (problem
                                     ? ": REFUSED: not an origin as a browser sends it: " + *problem
                                     : ": an origin in the form browsers send"));
            }
        } else if (name == "firestore_base_url") {
            lines.push_back(endpoint_line(name, settings.firestore_base_url, given));
        } else if (name == "gemini_base_url") {
            lines.push_back(endpoint_line(name, settings.gemini_base_url, given));
        } else if (name == "speed_test_url") {
            lines.push_back(endpoint_line(name, settings.speed_test_url, given));
        } else if (name == "anydesk_download_url") {
            lines.push_back(endpoint_line(name, settings.anydesk_download_url, given));
        } else if (name == "public_dns_address") {
            lines.push_back(std::string(name) + ": " + as_json_text(settings.public_dns_address) +
                            (given ? " (set; an IPv4 address)" : " (default)"));
        } else {
            lines.push_back(std::string(name) + ": " + as_json_text(settings.dns_check_host) +
                            (given ? " (set)" : " (default)"));
        }
    }
    // Unknown members do not stop start-up, but they set doubtful and so make the verdict
    // incomplete.
    for (const std::string& name : loaded.unknown) {
        doubtful = true;
        lines.push_back(as_json_text(name) +
                        ": IGNORED: not a setting the agent reads (misspelt?)");
    }
    return lines;
}

SettingsCheck check_settings_file(const std::filesystem::path& file) {
    SettingsCheck check;
    const std::string shown = platform::path_to_utf8(file);
    check.lines.push_back("Settings file: " + shown);
    // Only the file name is compared; a file with another name is still checked, with a note
    // added.
    if (file.filename() != platform::path_from_utf8(SETTINGS_FILE)) {
        check.lines.push_back("  note: the agent reads only a file named " +
                              std::string(SETTINGS_FILE) + " beside the program");
    }

    // The verdict comes from start-up's own code, in the words the agent would print.
    LoadedSettings loaded;
    try {
        // A StartupFailure while reading ends the report before any setting lines are added.
        loaded = read_settings_for_startup(file);
    } catch (const StartupFailure& failure) {
        check.lines.push_back("  cannot be read");
        return refused(std::move(check), failure);
    }
    if (!loaded.file_found) check.lines.push_back("  not found: the agent starts without it");
    bool doubtful = false;
    for (const std::string& line : describe_settings(loaded, doubtful)) {
        check.lines.push_back("  " + line);
    }
    try {
        // Settings are described first, so a refused report still lists the state of each setting
        // before the stop line.
        refuse_faulty_settings(loaded, file);
    } catch (const StartupFailure& failure) {
        return refused(std::move(check), failure);
    }
    const std::vector<std::string>& missing = loaded.missing;
    if (!missing.empty()) {
        check.lines.push_back("The agent would start, and warn:");
        for (const std::string& name : missing) {
            // Each missing name gets a missing_setting_line that names the file as shown at the
            // top of the report.
            check.lines.push_back(missing_setting_line(name, shown));
        }
    }
    // For example, a file with every setting present but a 40-character api_key has no missing
    // names, yet doubtful is set, so the verdict is incomplete.
    if (!missing.empty() || doubtful) {
        check.lines.push_back(
            "Not ready: the agent would start, but see the lines marked MISSING, DOUBTFUL or "
            "IGNORED.");
        check.verdict = SettingsVerdict::incomplete;
    } else {
        check.lines.push_back("Ready: the agent would start with every setting in place.");
    }
    return check;
}

}  // namespace nurvo
