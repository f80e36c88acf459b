/*
 * Exercises the real process listing and a real launcher against running processes. A fixture
 * program is copied under the name AnyDesk.exe into a temporary folder. Environment overrides
 * point APPDATA and TEMP at that folder. They also set NURVO_FAKE_ANYDESK_LIFE_MS, after which the
 * started program is expected to end on its own, and NURVO_FAKE_ANYDESK_RECORD, the file the tests
 * read to count starts. Detached processes appear and exit asynchronously, so wait_until polls the
 * listing.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/host_system.h"
#include "platform/utf8_path.h"
#include "stand_in.h"
#include "support/env_override.h"
#include "support/remote_support.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

// Exact, case-sensitive comparison.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ProcessList, NamesTheRunningPrograms) {
    const auto names = platform::list_process_names();
    // Longer than the 15 bytes Linux keeps of a name, so this also shows the whole name.
    EXPECT_TRUE(
        contains(names, platform::is_windows() ? "unit_remote_support.exe" : "unit_remote_support"))
        << ::testing::PrintToString(names);
    // No listed name may be empty.
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::string& name) { return name.empty(); }));
}

TEST(ProcessList, SeesAStartedAnyDeskUntilItEnds) {
    testing::TempFolder folder("nurvo_process_list");
    testing::EnvironmentOverride appdata("APPDATA", platform::path_to_utf8(folder.path()));
    testing::EnvironmentOverride life("NURVO_FAKE_ANYDESK_LIFE_MS", "2000");
    const auto program = testing::copy_stand_in_as_anydesk(folder.path());
    // Precondition: nothing matching is already running, or the test would see that instead of the
    // copy it starts.
    ASSERT_FALSE(support::is_anydesk_running(platform::list_process_names()))
        << "an AnyDesk is already running here";

    platform::start_detached(program);
    // The listing must show the copied file's full name, extension included.
    EXPECT_TRUE(testing::wait_until(
        [] { return contains(platform::list_process_names(), "AnyDesk.exe"); }));
    // With a 2000 ms life, the process should be gone well inside wait_until's default limit.
    EXPECT_TRUE(testing::wait_until(
        [] { return !support::is_anydesk_running(platform::list_process_names()); }));
}

TEST(LaunchOnThisSystem, RunningAnyDeskGivesItsIdWithoutStartingAnother) {
    testing::TempFolder folder("nurvo_running");
    testing::EnvironmentOverride appdata("APPDATA", platform::path_to_utf8(folder.path()));
    testing::EnvironmentOverride temp("TEMP", platform::path_to_utf8(folder.path()));
    testing::EnvironmentOverride life("NURVO_FAKE_ANYDESK_LIFE_MS", "4000");
    const auto record = folder.path() / "started.txt";
    testing::EnvironmentOverride starts("NURVO_FAKE_ANYDESK_RECORD",
                                        platform::path_to_utf8(record));
    const auto program = testing::copy_stand_in_as_anydesk(folder.path());
    platform::start_detached(program);
    const auto settings_file = folder.path() / "AnyDesk" / "system.conf";
    // Waits for the settings file under APPDATA and for the process to appear, so the launcher
    // finds both already in place.
    ASSERT_TRUE(testing::wait_until([&] { return platform::path_exists(settings_file); }));
    ASSERT_TRUE(testing::wait_until(
        [] { return support::is_anydesk_running(platform::list_process_names()); }));

    // Nothing listens on port 9: a download, if one were tried, would fail.
    const auto answer = support::launch_ultraviewer(
        support::make_launcher_settings("http://127.0.0.1:9/AnyDesk.exe"));
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body.dump(), R"({"status":"success","message":"AnyDesk is already running.",)"
                                  R"("anydesk_id":"123456789"})");
    // The record must hold exactly one line, meaning its size ends at the first newline: the
    // test's own start, and none by the launcher.
    EXPECT_EQ(platform::read_file(record).size(), platform::read_file(record).find('\n') + 1)
        << "started once, by the test";
    // Waits for the process to exit before the folder and overrides go away.
    EXPECT_TRUE(testing::wait_until(
        [] { return !support::is_anydesk_running(platform::list_process_names()); }));
}

}  // namespace
}  // namespace nurvo
