#pragma once
#include <string>
#include <vector>

namespace nurvo::platform {

/// The names of the processes running on the whole system, as UTF-8: on Windows the
/// executable's file name ("AnyDesk.exe"), on Linux the name the kernel keeps for the process
/// (its executable's file name, in full even where the kernel shortens it to 15 bytes when it
/// can be read). A process that ends while the list is taken, or whose name cannot be read or
/// is empty, is left out; only a failure to take the list at all throws SystemError.
std::vector<std::string> list_process_names();

}  // namespace nurvo::platform
