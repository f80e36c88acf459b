/*
 * Test helpers that locate fixture programs beside the test build and change process-wide settings
 * only for a scope. Each setter saves the former value, and the destructor puts it back.
 */
#include "child_test_support.h"

#include "platform/environment.h"
#include "platform/host_system.h"
#include "platform/process_control.h"

namespace nurvo::testing {

std::filesystem::path fixture_program(const std::string& name) {
    // Suites live in <build>/tests, the stand-ins in <build>/fixtures.
    return platform::executable_folder().parent_path() / "fixtures" /
           (name + (platform::is_windows() ? ".exe" : ""));
}

ScopedEnvironment::~ScopedEnvironment() {
    // Restores in reverse order, so a variable set twice ends at its first saved value. Setting
    // A=1 then A=2 on an unset A saves (A, unset) and (A, 1), then restores 1 and finally unsets
    // A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        set_environment(it->first, it->second);
}

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, platform::get_environment(name));
    set_environment(name, value);
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& folder)
    : former_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    // Errors are ignored so the destructor never throws, even if the former folder is gone.
    std::error_code ignored;
    std::filesystem::current_path(former_, ignored);
}

std::string without_carriage_returns(std::string text) {
    // Every CR is removed, not only those that come before an LF.
    std::erase(text, '\r');
    return text;
}

}  // namespace nurvo::testing
