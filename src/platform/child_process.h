#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nurvo::platform {

// Child processes, started without a command shell. `program` is the program file itself and
// is never looked for along a search order (on Windows: the agent's folder, the working
// directory, the system folders, PATH), so give a full path. On Windows it is the application
// name and, quoted, the first word of the command line; the arguments are quoted so that each
// arrives as one argument. On Windows every child starts in the system folder, whatever the
// agent's own working directory (often a customer's Downloads folder, where a child looking
// for a file or library of its own by name must not find anything planted).

struct CapturedRun {
    std::string standard_output;  // bytes as written by the child
};

/// Runs `program` with `arguments`, captures standard output, discards standard error, and
/// waits at most `limit`. When the limit passes, the child is ended and SystemError is thrown;
/// a program that cannot be started also throws. The exit status is not looked at.
CapturedRun run_and_capture(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit);

/// Runs `program` with `arguments`, discards its output and waits for it to end, however
/// long it takes. Throws SystemError when it cannot be started.
void run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

/// Starts the program at `path` with no arguments, inheriting the environment (and, off
/// Windows, the working directory), and does not wait for it. Throws SystemError when it
/// cannot be started.
void start_detached(const std::filesystem::path& path);

// The Windows command line, built as text so that both targets can test it. Windows hands a
// child one string; the child's C runtime (or CommandLineToArgvW) splits it again, treating
// backslashes before a quote as escapes. These rules are the inverse of that split.

/// `argument` as it must stand on the command line to be read back unchanged: unquoted when
/// it is non-empty and holds no blank or quote; otherwise in quotes, with each run of
/// backslashes before a quote (or before the closing quote) doubled and each quote escaped.
/// Throws std::invalid_argument for a NUL character, which no command line can carry.
std::string quote_windows_argument(std::string_view argument);

/// The program name in quotes followed by each quoted argument, separated by single spaces.
/// The program name follows the simpler rule Windows applies to the first word (quotes only
/// group, nothing is escaped), so it is always quoted, and refused (std::invalid_argument)
/// when it holds a quote or NUL.
std::string build_windows_command_line(std::string_view program,
                                       const std::vector<std::string>& arguments);

}  // namespace nurvo::platform
