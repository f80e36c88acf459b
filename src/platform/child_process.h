#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nurvo::platform {

// Child processes, started without a command shell. On Windows `program` is found the way
// CreateProcessW finds it (the program's folder, the working directory, the system folders,
// then PATH; ".exe" is added when missing) and the arguments are quoted for the Windows
// command line so that each arrives as one argument. On POSIX the program is found on PATH.

struct CapturedRun {
    std::string standard_output;   // bytes as written by the child
};

/// Runs `program` with `arguments`, captures standard output, discards standard error, and
/// waits at most `limit`. When the limit passes, the child is ended and SystemError is thrown;
/// a program that cannot be started also throws. The exit status is not looked at.
CapturedRun run_and_capture(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit);

/// Runs `program` with `arguments`, discards its output and waits for it to end, however
/// long it takes. Throws SystemError when it cannot be started.
void run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

/// Starts the program at `path` with no arguments, inheriting environment and working
/// directory, and does not wait for it. Throws SystemError when it cannot be started.
void start_detached(const std::filesystem::path& path);

}  // namespace nurvo::platform
