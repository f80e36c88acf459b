// Children start in the system folder, never in the agent's own working directory (often a
// customer's Downloads folder, where a child looking for a file or library by name would find
// whatever lies there).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../child_test_support.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/system_programs.h"
#include "platform/utf8_path.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

// Removes CRs, keeps the text before the first LF (all of it when there is none), and lowercases
// byte by byte so the letter case of a path does not matter.
std::string lower_first_line(std::string text) {
    text = testing::without_carriage_returns(std::move(text));
    text = text.substr(0, text.find('\n'));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(ChildWorkingFolder, EveryKindOfChildStartsInTheSystemFolder) {
    testing::TempFolder folder("nurvo_child_folder");
    // The test's own working directory becomes the temporary folder, so a child that inherited it
    // would report that folder instead of the system one.
    testing::ScopedWorkingDirectory working_directory(folder.path());
    const auto record = folder.path() / "working_folder.txt";
    testing::ScopedEnvironment environment;
    environment.set("NURVO_FAKE_PS_MODE", "working_folder");
    environment.set("NURVO_FAKE_PS_RECORD", platform::path_to_utf8(record));
    const auto program = testing::fixture_program("powershell");
    // The system folder is taken as the folder holding ipconfig, normalised the same way as the
    // children's answers.
    const std::string system_folder =
        lower_first_line(platform::path_to_utf8(platform::ipconfig_path().parent_path()));

    EXPECT_EQ(lower_first_line(
                  platform::run_and_capture(program, {}, std::chrono::seconds(20)).standard_output),
              system_folder);

    // Deleting the record first keeps an earlier child's answer from passing this check.
    platform::delete_file(record);
    platform::run_and_wait(program, {});
    EXPECT_EQ(lower_first_line(platform::read_file(record)), system_folder);

    platform::delete_file(record);
    platform::start_detached(program);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // start_detached returns without waiting, so the record is polled for up to 20 s.
    while (!platform::path_exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the line written whole
    ASSERT_TRUE(platform::path_exists(record));
    EXPECT_EQ(lower_first_line(platform::read_file(record)), system_folder);
}

}  // namespace
}  // namespace nurvo
