#include "runtime/installation_settings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "runtime/endpoint_url.h"

namespace nurvo {
namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(std::string_view member, std::string_view problem) {
    throw std::runtime_error("setting \"" + std::string(member) + "\" " + std::string(problem));
}

void read_text(const Json& object, const char* name, std::string& target) {
    const auto found = object.find(name);
    if (found == object.end()) return;
    if (!found->is_string()) fail(name, "must be a text");
    target = found->get<std::string>();
}

// Keys end up in a URL query and in request headers, so only the characters a Google API
// key is made of are let through.
void check_key_characters(const char* name, const std::string& key) {
    const bool plain = std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    if (!plain) fail(name, "holds characters that no API key has");
}

}  // namespace

LoadedSettings parse_installation_settings(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& error) {  // syntax, or a number out of range
        throw std::runtime_error(std::string("not valid JSON: ") + error.what());
    }
    if (!root.is_object()) throw std::runtime_error("the top level is not a JSON object");

    LoadedSettings loaded;
    InstallationSettings& settings = loaded.settings;
    read_text(root, "api_key", settings.api_key);
    read_text(root, "gemini_api_key_fallback", settings.gemini_api_key_fallback);
    check_key_characters("api_key", settings.api_key);
    check_key_characters("gemini_api_key_fallback", settings.gemini_api_key_fallback);

    if (const auto origins = root.find("allowed_origins"); origins != root.end()) {
        if (!origins->is_array()) fail("allowed_origins", "must be an array of texts");
        for (const auto& origin : *origins) {
            if (!origin.is_string()) fail("allowed_origins", "must be an array of texts");
            settings.allowed_origins.push_back(origin.get<std::string>());
        }
    }

    const std::pair<const char*, std::string*> endpoints[] = {
        {"firestore_base_url", &settings.firestore_base_url},
        {"gemini_base_url", &settings.gemini_base_url},
        {"speed_test_url", &settings.speed_test_url},
        {"anydesk_download_url", &settings.anydesk_download_url},
    };
    for (const auto& [name, target] : endpoints) {
        read_text(root, name, *target);
        if (!is_acceptable_endpoint(*target)) {
            fail(name, "must be an https URL (http only for a loopback host)");
        }
    }
    read_text(root, "public_dns_address", settings.public_dns_address);
    if (!is_ipv4_address(settings.public_dns_address)) {
        fail("public_dns_address", "must be a dotted IPv4 address");
    }
    read_text(root, "dns_check_host", settings.dns_check_host);
    if (settings.dns_check_host.empty()) fail("dns_check_host", "must not be empty");

    if (settings.api_key.empty()) loaded.missing.push_back("api_key");
    if (settings.gemini_api_key_fallback.empty()) {
        loaded.missing.push_back("gemini_api_key_fallback");
    }
    if (settings.allowed_origins.empty()) loaded.missing.push_back("allowed_origins");
    return loaded;
}

LoadedSettings load_installation_settings(const std::filesystem::path& file) {
    if (!platform::path_exists(file)) {
        return LoadedSettings{{}, {"api_key", "gemini_api_key_fallback", "allowed_origins"}};
    }
    const std::string text = platform::read_file(file);
    try {
        return parse_installation_settings(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(platform::path_to_utf8(file) + ": " + error.what());
    }
}

std::string missing_setting_line(std::string_view name) {
    return "[Agent Warning] Installation setting \"" + std::string(name) + "\" is missing from " +
           std::string(SETTINGS_FILE) + "; the features that need it will fail.";
}

}  // namespace nurvo
