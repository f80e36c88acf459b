/*
 * Finds the Wine prefix and its system32 folder, rewrites Unix paths into the Z: drive form
 * Windows programs see, and locates the Windows build's fixture programs. install_system_stand_ins
 * combines these to copy the PowerShell fixture over powershell.exe and ipconfig.exe, so
 * WINEPREFIX, HOME and NURVO_WINDOWS_FIXTURES must be settled before it is called.
 */
#include "e2e/windows_stand_ins.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "e2e/agent_process.h"

namespace nurvo::testing {

std::filesystem::path wine_prefix() {
    // An empty WINEPREFIX counts as unset and falls back to HOME.
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
        return prefix;
    }
    return std::filesystem::path(std::getenv("HOME")) / ".wine";
}

std::filesystem::path wine_system_folder() {
    return wine_prefix() / "drive_c" / "windows" / "system32";
}

std::string windows_path(const std::filesystem::path& unix_path) {
    // For example, /tmp/a becomes Z:\tmp\a.
    std::string text = "Z:" + unix_path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::filesystem::path windows_fixture(const std::string& name) {
    if (const char* folder = std::getenv("NURVO_WINDOWS_FIXTURES")) {
        return std::filesystem::path(folder) / (name + ".exe");
    }
    // The fixtures folder sits beside the program's folder, so /build/bin/agent gives
    // /build/fixtures/<name>.exe.
    return std::filesystem::absolute(AgentProcess::program()).parent_path().parent_path() /
           "fixtures" / (name + ".exe");
}

void install_system_stand_ins() {
    const auto stand_in = windows_fixture("powershell");
    if (!std::filesystem::exists(stand_in)) {
        throw std::runtime_error(stand_in.string() +
                                 " is missing: build fixture_powershell of the Windows build, "
                                 "or name its folder in NURVO_WINDOWS_FIXTURES");
    }
    const std::filesystem::path places[] = {
        wine_system_folder() / "WindowsPowerShell" / "v1.0" / "powershell.exe",
        wine_system_folder() / "ipconfig.exe"};
    for (const auto& place : places) {
        // A fresh prefix may lack WindowsPowerShell\v1.0.
        std::filesystem::create_directories(place.parent_path());
        // Overwriting lets later runs replace Wine's programs or an earlier copy.
        std::filesystem::copy_file(stand_in, place,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace nurvo::testing
