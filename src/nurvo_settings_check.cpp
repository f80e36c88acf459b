// Says, line by line, what the agent would make of an installation settings file, through
// start-up's own reading of it, so that a file can be checked before it ships.
// Usage: nurvo_settings_check [settings file]. Without one it checks the file beside this
// program, where the agent looks for it. Exit status: 0 ready; 1 start-up would stop on the
// file; 2 the agent would start, but a setting is missing, doubtful or unknown; 3 wrong usage.
#include <exception>
#include <filesystem>

#include "platform/console.h"
#include "platform/process_control.h"
#include "platform/utf8_path.h"
#include "runtime/constants.h"
#include "runtime/settings_check.h"

int main(int argc, char** argv) {
    using namespace nurvo;
    platform::setup_console();
    if (argc > 2) {
        platform::write_stderr_line("usage: nurvo_settings_check [settings file]");
        return 3;
    }
    std::filesystem::path file;
    try {
        file = argc == 2 ? std::filesystem::absolute(platform::path_from_utf8(argv[1]))
                         : platform::executable_folder() / platform::path_from_utf8(SETTINGS_FILE);
    } catch (const std::exception& error) {
        platform::write_stderr_line(std::string("nurvo_settings_check: ") + error.what());
        return 3;
    }
    const SettingsCheck check = check_settings_file(file);
    for (const auto& line : check.lines) platform::write_stdout_line(line);
    return static_cast<int>(check.verdict);
}
