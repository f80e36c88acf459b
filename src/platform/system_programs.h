#pragma once
#include <filesystem>

namespace nurvo::platform {

// Windows' own programs by their full path in the system folder that Windows itself names
// (GetSystemDirectoryW), never found by the search order of a bare name: that looks in the
// agent's own folder and the working directory first, which on a customer's PC is often the
// Downloads folder. Off Windows there are no such programs, and both throw SystemError.

/// Windows PowerShell 5.1: <system folder>\WindowsPowerShell\v1.0\powershell.exe.
std::filesystem::path windows_powershell_path();

/// <system folder>\ipconfig.exe.
std::filesystem::path ipconfig_path();

}  // namespace nurvo::platform
