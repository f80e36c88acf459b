#pragma once
#include <string_view>

namespace nurvo::platform {

/// On Windows switches standard output and standard error to UTF-8 (code page 65001) with
/// line buffering, each stream on its own; failures are ignored. Elsewhere nothing changes.
void setup_console();

/// Writes `line` and a line feed to standard output (or error) as one piece and flushes it,
/// so that lines of different threads never interleave and each line leaves at once.
void write_stdout_line(std::string_view line);
void write_stderr_line(std::string_view line);

}  // namespace nurvo::platform
