#pragma once
#include <filesystem>

namespace nurvo::platform {

/// Ends the process at once with `status`: no orderly shutdown, no waiting for other threads.
/// Console output has already left, since every line is flushed as it is written.
[[noreturn]] void end_process_now(int status);

/// The folder that holds the running program's executable file.
std::filesystem::path executable_folder();

}  // namespace nurvo::platform
