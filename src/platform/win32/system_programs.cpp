/*
 * Builds paths to Windows PowerShell and ipconfig inside the system folder, never through a search
 * path.
 */
#include "platform/system_programs.h"

#include "platform/win32/system_folder.h"

namespace nurvo::platform {

std::filesystem::path windows_powershell_path() {
    return system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

std::filesystem::path ipconfig_path() { return system_folder() / L"ipconfig.exe"; }

}  // namespace nurvo::platform
