/*
 * Turns the settings file's JSON text into LoadedSettings without stopping at the first problem.
 * Each fault is recorded under its member name. Members read go to given, unread members to
 * unknown, and empty required members to missing. SettingsReader wraps the parsed root so that
 * every lookup records the member as given and every fault lands in the same list.
 * parse_installation_settings turns recorded faults into an exception. load_installation_settings
 * treats an absent file as all required settings missing.
 */
#include "runtime/installation_settings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "runtime/endpoint_url.h"
#include "runtime/web_origin.h"

namespace nurvo {
namespace {

using Json = nlohmann::json;

class SettingsReader {
  public:
    SettingsReader(const Json& root, LoadedSettings& loaded) : root_(root), loaded_(loaded) {}

    // Each found member is appended to given, so given follows the order of the reads below rather
    // than the order in the file.
    const Json* find(const char* name) {
        const auto found = root_.find(name);
        if (found == root_.end()) return nullptr;
        loaded_.given.emplace_back(name);
        return &*found;
    }

    // False when the member is present but not a text; the target then keeps its default.
    bool read_text(const char* name, std::string& target) {
        const Json* value = find(name);
        if (!value) return true;
        if (!value->is_string()) {
            fault(name, "must be a text");
            return false;
        }
        target = value->get<std::string>();
        return true;
    }

    void fault(std::string_view member, std::string_view problem) {
        // Faults are stored with their member name; note_missing and the settings check later
        // match them by that name.
        loaded_.faults.push_back({std::string(member), "setting \"" + std::string(member) + "\" " +
                                                           std::string(problem)});
    }

  private:
    const Json& root_;
    LoadedSettings& loaded_;
};

// Keys end up in a URL query and in request headers, so only the characters a Google API
// key is made of are let through.
bool has_key_characters_only(const std::string& key) {
    return std::all_of(key.begin(), key.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// The parser's own message ends with the text it last read, which may be part of a key.
std::string without_last_read(std::string message) {
    if (const auto at = message.find("; last read:"); at != std::string::npos) message.erase(at);
    return message;
}

bool is_known_setting(std::string_view name) {
    return std::find(std::begin(SETTING_NAMES), std::end(SETTING_NAMES), name) !=
           std::end(SETTING_NAMES);
}

}  // namespace

LoadedSettings read_installation_settings(std::string_view text) {
    LoadedSettings loaded;
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& error) {  // syntax, or a number out of range
        loaded.faults.push_back(
            {"", std::string("not valid JSON: ") + without_last_read(error.what())});
        return loaded;
    }
    // A valid JSON array or scalar also stops here, with a single fault for the whole file whose
    // member is empty.
    if (!root.is_object()) {
        loaded.faults.push_back({"", "the top level is not a JSON object"});
        return loaded;
    }

    SettingsReader reader(root, loaded);
    InstallationSettings& settings = loaded.settings;
    for (const auto& [name, key] :
         {std::pair{"api_key", &settings.api_key},
          {"gemini_api_key_fallback", &settings.gemini_api_key_fallback}}) {
        // A key of the wrong type already has its fault from read_text, so the character check
        // runs only on a text that was read. An absent key stays empty and passes, because all_of
        // is true for an empty string.
        if (reader.read_text(name, *key) && !has_key_characters_only(*key)) {
            reader.fault(name, "holds characters that no API key has");
        }
    }

    if (const Json* origins = reader.find("allowed_origins")) {
        // A non-array, or an array with any non-text entry, refuses the whole member without
        // storing any entry, so allowed_origins stays empty.
        const bool texts_only =
            origins->is_array() && std::all_of(origins->begin(), origins->end(),
                                               [](const Json& v) { return v.is_string(); });
        if (!texts_only) {
            reader.fault("allowed_origins", "must be an array of texts");
        } else {
            for (const auto& origin : *origins) {
                const auto& entry = origin.get_ref<const std::string&>();
                // A bad entry is reported but still stored, so that the settings check can show it
                // beside its fault.
                if (const auto problem = origin_entry_problem(entry)) {
                    reader.fault("allowed_origins",
                                 "entry " + Json(entry).dump() +
                                     " is not an origin as a browser sends it: " + *problem);
                }
                settings.allowed_origins.push_back(entry);
            }
        }
    }

    const std::pair<const char*, std::string*> endpoints[] = {
        {"firestore_base_url", &settings.firestore_base_url},
        {"gemini_base_url", &settings.gemini_base_url},
        {"speed_test_url", &settings.speed_test_url},
        {"anydesk_download_url", &settings.anydesk_download_url},
    };
    for (const auto& [name, target] : endpoints) {
        // A value of the wrong type keeps the production default and records only the type fault,
        // not a second one about the URL.
        if (reader.read_text(name, *target) && !is_acceptable_endpoint(*target)) {
            reader.fault(name, "must be an https URL (http only for a loopback host)");
        }
    }
    if (reader.read_text("public_dns_address", settings.public_dns_address) &&
        !is_ipv4_address(settings.public_dns_address)) {
        reader.fault("public_dns_address", "must be a dotted IPv4 address");
    }
    // An empty dns_check_host is a fault, not a missing setting; note_missing never looks at this
    // member.
    if (reader.read_text("dns_check_host", settings.dns_check_host) &&
        settings.dns_check_host.empty()) {
        reader.fault("dns_check_host", "must not be empty");
    }

    // Every top-level member outside SETTING_NAMES is kept by name in unknown.
    for (const auto& member : root.items()) {
        if (!is_known_setting(member.key())) loaded.unknown.push_back(member.key());
    }
    // A member with a fault is reported as that fault, not also as missing.
    const auto note_missing = [&](const char* name, bool empty) {
        const bool faulty = std::any_of(loaded.faults.begin(), loaded.faults.end(),
                                        [&](const SettingFault& f) { return f.member == name; });
        // An api_key of the wrong type stays empty but has a fault, so it is not added to missing.
        // An absent api_key is added.
        if (empty && !faulty) loaded.missing.emplace_back(name);
    };
    note_missing("api_key", settings.api_key.empty());
    note_missing("gemini_api_key_fallback", settings.gemini_api_key_fallback.empty());
    note_missing("allowed_origins", settings.allowed_origins.empty());
    return loaded;
}

LoadedSettings parse_installation_settings(std::string_view text) {
    LoadedSettings loaded = read_installation_settings(text);
    // All faults are joined with "; " into one message.
    if (!loaded.faults.empty()) throw std::runtime_error(faults_text(loaded.faults));
    return loaded;
}

LoadedSettings load_installation_settings(const std::filesystem::path& file) {
    // An absent file is not an error: the three required names go to missing, file_found is
    // cleared and the other settings keep their defaults.
    if (!platform::path_exists(file)) {
        LoadedSettings absent;
        absent.missing = {"api_key", "gemini_api_key_fallback", "allowed_origins"};
        absent.file_found = false;
        return absent;
    }
    try {
        // Whatever is thrown, such as a read failure from read_file, is rethrown with the file's
        // UTF-8 path in front.
        return read_installation_settings(platform::read_file(file));
    } catch (const std::exception& error) {
        throw std::runtime_error(platform::path_to_utf8(file) + ": " + error.what());
    }
}

std::string faults_text(const std::vector<SettingFault>& faults) {
    std::string text;
    for (const SettingFault& fault : faults) {
        // The separator goes only between faults: two faults give "a; b", and none gives an empty
        // text.
        if (!text.empty()) text += "; ";
        text += fault.text;
    }
    return text;
}

std::string missing_setting_line(std::string_view name, std::string_view settings_file) {
    return "[Agent Warning] Installation setting \"" + std::string(name) + "\" is missing from " +
           std::string(settings_file) +
           "; the features that need it will fail. README.md, section \"Installation settings\", "
           "shows how to write the file.";
}

}  // namespace nurvo
