#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/installation_settings.h"

namespace nurvo {

/// Outcome of checking a settings file before it ships.
enum class SettingsVerdict {
    ready = 0,      // the agent starts with every setting in place
    refused = 1,    // start-up stops on the file
    incomplete = 2  // the agent starts, but settings are missing, doubtful or unknown
};

struct SettingsCheck {
    std::vector<std::string> lines;
    SettingsVerdict verdict = SettingsVerdict::ready;
};

/// One line per member of what the agent makes of `loaded`: each key's presence and form
/// (never its value), each origin against the form browsers send, each endpoint and whether
/// it is the default. `doubtful` is set when a line asks the reader to look again.
std::vector<std::string> describe_settings(const LoadedSettings& loaded, bool& doubtful);

/// Reads `file` through start-up's own code and says, line by line, what the agent would do
/// with it, ending with the lines the agent itself would print: its warnings for missing
/// settings, or the line with which start-up stops.
SettingsCheck check_settings_file(const std::filesystem::path& file);

}  // namespace nurvo
