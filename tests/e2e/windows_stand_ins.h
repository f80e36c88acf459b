#pragma once
// The Windows build's stand-in programs, and where the program under Wine meets them.
#include <filesystem>
#include <string>

namespace nurvo::testing {

/// The Wine prefix the tests run in: WINEPREFIX, or ~/.wine.
std::filesystem::path wine_prefix();

/// The prefix's C:\Windows\system32, where Windows keeps its own programs.
std::filesystem::path wine_system_folder();

/// The path under which a Windows program sees the Unix path `unix_path` (drive Z:).
std::string windows_path(const std::filesystem::path& unix_path);

/// The stand-in program `name` (".exe" added) of the Windows build: <build>/fixtures beside
/// <build>/bin, or the folder named by NURVO_WINDOWS_FIXTURES.
std::filesystem::path windows_fixture(const std::string& name);

/// Puts the stand-in PowerShell at the places of powershell.exe and ipconfig.exe in the
/// prefix's system folder, over Wine's own programs or an earlier stand-in.
void install_system_stand_ins();

}  // namespace nurvo::testing
