/*
 * Locates the fixture program built beside the test suites and copies it into a folder under the
 * name the launcher looks for. It also polls a condition until a deadline, for tests that wait on
 * other processes.
 */
#include "stand_in.h"

#include <thread>

#include "platform/host_system.h"
#include "platform/process_control.h"

namespace nurvo::testing {

// The path is derived from the running suite's own folder, so it holds wherever the build tree
// lies.
std::filesystem::path anydesk_stand_in() {
    // Suites live in <build>/tests, the stand-ins in <build>/fixtures.
    return platform::executable_folder().parent_path() / "fixtures" /
           (platform::is_windows() ? "anydesk.exe" : "anydesk");
}

std::filesystem::path copy_stand_in_as_anydesk(const std::filesystem::path& folder) {
    const auto copy = folder / "AnyDesk.exe";
    // overwrite_existing lets a repeated copy into the same folder replace the earlier one instead
    // of throwing.
    std::filesystem::copy_file(anydesk_stand_in(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 50 ms until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts. With a zero limit, the condition is checked exactly once.
    return condition();
}

}  // namespace nurvo::testing
