/*
 * Windows program locations have no counterpart here, so both lookups always throw SystemError
 * naming the program asked for.
 */
#include "platform/system_programs.h"

#include "platform/system_error_text.h"

namespace nurvo::platform {
namespace {

[[noreturn]] void no_system_folder(const char* program) {
    throw SystemError(std::string(program) + ": no Windows system folder on this system");
}

}  // namespace

std::filesystem::path windows_powershell_path() { no_system_folder("powershell.exe"); }

std::filesystem::path ipconfig_path() { no_system_folder("ipconfig.exe"); }

}  // namespace nurvo::platform
