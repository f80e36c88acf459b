/*
 * Checks the Windows health probes and clean-up steps against real Windows mechanisms in place of
 * a live machine: a fixture program is copied over the system's PowerShell and ipconfig, answers
 * according to NURVO_FAKE_PS_* variables, and writes the arguments of its latest run to a record
 * file; the registry's predefined roots are redirected to scratch keys. PowerShellProbesTest
 * installs the fixture and clears those variables before each test, so every test starts from the
 * fixture's default answers. RunKeyCountTest builds the redirection in SetUp and undoes it in
 * TearDown before deleting the scratch tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "../child_test_support.h"
#include "maintenance/system_cleanup.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system_error_text.h"
#include "platform/system_programs.h"
#include "platform/utf8_path.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"
#include "probes/windows_health.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Carriage returns are dropped so the comparison holds whichever line endings the fixture wrote.
std::string recorded(const std::filesystem::path& record) {
    return testing::without_carriage_returns(platform::read_file(record));
}

// The record the fixture leaves after a PowerShell run: each argument on its own line, -NoProfile
// first.
std::string recorded_run(std::string_view command) {
    return "-NoProfile\n" + std::string(command) + "\n";
}

// The stand-ins lie where Windows keeps the real programs, in the system folder (under Wine
// that of the test's prefix, where they take the place of Wine's own; ctest starts this suite
// with WINEDLLOVERRIDES telling Wine to run them rather than its built-in programs).
//
// A stand-in that has just ended may still hold its file for a moment (Wine signals the
// process before its image is unmapped), so the file is only rewritten when it differs and
// a change waits for the file to be let go.
template <typename Change>
void when_released(const std::filesystem::path& place, Change change) {
    // Only a permission-denied error is retried, every 50 ms for up to ten seconds; any other
    // filesystem error, or one still failing after the deadline, propagates.
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            change();
            return;
        } catch (const std::filesystem::filesystem_error& error) {
            if (error.code() != std::errc::permission_denied || Clock::now() > give_up) throw;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
}

void install_stand_in(const std::filesystem::path& place) {
    const auto stand_in = testing::fixture_program("powershell");
    // Comparing bytes first skips the copy, and so any wait for a lock, when an earlier test
    // already installed the same file.
    if (platform::path_exists(place) &&
        platform::read_file(place) == platform::read_file(stand_in)) {
        return;
    }
    std::filesystem::create_directories(place.parent_path());
    when_released(place, [&] {
        std::filesystem::copy_file(stand_in, place,
                                   std::filesystem::copy_options::overwrite_existing);
    });
}

// Members are built in declaration order, so folder_ exists before record_ is derived from it;
// working_directory_, declared last, is destroyed first.
class PowerShellProbesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_stand_in(platform::windows_powershell_path());
        install_stand_in(platform::ipconfig_path());
        // Every fixture run writes its arguments to this file, replacing what an earlier run
        // wrote, which is why each case checks only the last command.
        environment_.set("NURVO_FAKE_PS_RECORD", platform::path_to_utf8(record_));
        // A value left by an earlier test would change the fixture's answers, so each one is
        // removed.
        for (const char* name :
             {"NURVO_FAKE_PS_MODE", "NURVO_FAKE_PS_EXIT", "NURVO_FAKE_PS_HEALTH_STATUS",
              "NURVO_FAKE_PS_DISK_DRIVE", "NURVO_FAKE_PS_MEDIA_TYPE", "NURVO_FAKE_PS_SPOOLER"}) {
            environment_.set(name, std::nullopt);
        }
    }

    testing::TempFolder folder_{"nurvo_powershell"};
    std::filesystem::path record_ = folder_.path() / "arguments.txt";
    testing::ScopedEnvironment environment_;
    testing::ScopedWorkingDirectory working_directory_{folder_.path()};
};

// The last_command column shows when the second command runs. Two Healthy lines leave the drive
// status unasked; Warning outranks Healthy, and a padded Unhealthy outranks Warning. Output of
// only blank lines counts as nothing said, so the drive status command runs, as it does when there
// is no output at all.
TEST_F(PowerShellProbesTest, DiskHealthAsksTheDriveStatusOnlyWhenTheFirstRunSaysNothing) {
    const struct {
        std::optional<std::string> health_status;
        std::optional<std::string> disk_drive;
        std::string expected;
        std::string_view last_command;
    } cases[] = {
        {"Healthy\nHealthy\n", "Pred Fail\n", "정상", probes::DISK_HEALTH_COMMAND},
        {"Healthy\nWarning\n", std::nullopt, "경고", probes::DISK_HEALTH_COMMAND},
        {"Warning\n  Unhealthy  \n", std::nullopt, "위험", probes::DISK_HEALTH_COMMAND},
        {std::nullopt, "Pred Fail\nOK\n", "정상", probes::DISK_DRIVE_STATUS_COMMAND},
        {"\n\n", "Error\n", "조회 불가", probes::DISK_DRIVE_STATUS_COMMAND},
        {std::nullopt, std::nullopt, "조회 불가", probes::DISK_DRIVE_STATUS_COMMAND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.health_status.value_or("<none>"));
        environment_.set("NURVO_FAKE_PS_HEALTH_STATUS", c.health_status);
        environment_.set("NURVO_FAKE_PS_DISK_DRIVE", c.disk_drive);
        EXPECT_EQ(probes::check_disk_health_status(), c.expected);
        // Because the record holds only the last run, seeing the drive status command here proves
        // it came second.
        EXPECT_EQ(recorded(record_), recorded_run(c.last_command));
    }
}

TEST_F(PowerShellProbesTest, MediaTypeAndSpoolerFromTheStandIn) {
    const struct {
        std::optional<std::string> media_types;
        std::string expected;
    } media_cases[] = {{"HDD\n", "HDD"}, {"HDD\nSSD\n", "SSD"}, {"Unspecified\n", "SSD"}};
    for (const auto& c : media_cases) {
        environment_.set("NURVO_FAKE_PS_MEDIA_TYPE", c.media_types);
        EXPECT_EQ(probes::check_disk_media_type(), c.expected);
        EXPECT_EQ(recorded(record_), recorded_run(probes::MEDIA_TYPE_COMMAND));
    }
    const struct {
        std::optional<std::string> status;
        std::string exit_status;
        std::string expected;
    } spooler_cases[] = {
        {"Running\n", "0", "정상 작동 중"},
        {"Running\n", "1", "정상 작동 중"},  // the exit status is not looked at
        {"Stopped\n", "0", "정지됨"},
        {std::nullopt, "1", "정지됨"},  // no spooler service: nothing on standard output
    };
    for (const auto& c : spooler_cases) {
        environment_.set("NURVO_FAKE_PS_SPOOLER", c.status);
        environment_.set("NURVO_FAKE_PS_EXIT", c.exit_status);
        EXPECT_EQ(probes::get_printer_spooler_status(), c.expected);
        EXPECT_EQ(recorded(record_), recorded_run(probes::SPOOLER_COMMAND));
    }
}

// The fixture answers after five seconds, so a call ending between 1.9 and 4.5 seconds shows the
// probe gave up at about two. The media type probe returns SSD on that failure as well, just as it
// does for an unrecognised type.
TEST_F(PowerShellProbesTest, APowerShellRunPastTwoSecondsIsAFailedQuery) {
    environment_.set("NURVO_FAKE_PS_MODE", "sleep");  // answers after 5 s
    const struct {
        std::string (*probe)();
        std::string expected;
    } cases[] = {
        {probes::get_printer_spooler_status, "조회 실패"},
        {probes::check_disk_health_status, "조회 실패"},
        {probes::check_disk_media_type, "SSD"},
    };
    for (const auto& c : cases) {
        const auto started = Clock::now();
        EXPECT_EQ(c.probe(), c.expected);
        const auto took = Clock::now() - started;
        EXPECT_GE(took, milliseconds(1900));
        EXPECT_LT(took, milliseconds(4500));
    }
}

// The system copies are removed while copies sit in the working directory and on PATH, so a start
// that searched by name would succeed and leave a record file.
TEST_F(PowerShellProbesTest, ProgramsMissingFromTheSystemFolderCannotStartEvenWhenNearby) {
    // Copies in the working directory and on PATH, where a search by name would find them.
    std::filesystem::copy_file(testing::fixture_program("powershell"),
                               folder_.path() / "powershell.exe");
    std::filesystem::copy_file(testing::fixture_program("powershell"),
                               folder_.path() / "ipconfig.exe");
    environment_.set("PATH", platform::path_to_utf8(folder_.path()));
    environment_.set("NURVO_FAKE_PS_SPOOLER", "Running\n");
    const std::filesystem::path system_copies[] = {platform::windows_powershell_path(),
                                                   platform::ipconfig_path()};
    for (const auto& program : system_copies) {
        // A run in an earlier test may still hold the file, so the removal waits for it to be
        // released.
        when_released(program, [&] { std::filesystem::remove(program); });
    }

    EXPECT_EQ(probes::get_printer_spooler_status(), "조회 실패");
    EXPECT_EQ(probes::check_disk_health_status(), "조회 실패");
    EXPECT_EQ(probes::check_disk_media_type(), "SSD");
    const struct {
        void (*step)();
        std::filesystem::path program;
    } steps[] = {{maintenance::empty_recycle_bin, system_copies[0]},
                 {maintenance::flush_dns_cache, system_copies[1]}};
    for (const auto& s : steps) {
        try {
            s.step();
            // Reached only if the step returned instead of throwing, which means it ran without
            // its program.
            ADD_FAILURE() << "a missing " << s.program << " must be reported";
        } catch (const platform::SystemError& error) {
            EXPECT_THAT(error.what(),
                        ::testing::StartsWith("CreateProcessW(" +
                                              platform::path_to_utf8(s.program) + "): "));
        }
    }
    // No record file means none of the nearby copies ever ran.
    EXPECT_FALSE(platform::path_exists(record_)) << "a copy outside the system folder ran";
    // The system copies are restored so later tests find their programs again.
    for (const auto& program : system_copies) install_stand_in(program);
}

TEST_F(PowerShellProbesTest, CleanUpStepsRunTheirProgramsWithTheirArguments) {
    maintenance::empty_recycle_bin();
    EXPECT_EQ(recorded(record_),
              "-NoProfile\n-Command\nClear-RecycleBin -Force -ErrorAction SilentlyContinue\n");

    // The DNS step is expected to return normally even though ipconfig exits with 1; an exception
    // here would fail the test.
    environment_.set("NURVO_FAKE_PS_EXIT", "1");
    maintenance::flush_dns_cache();
    EXPECT_EQ(recorded(record_), "/flushdns\n");
}

// The registry's predefined roots are pointed at scratch keys for the test, so the counts do
// not depend on what the machine (or Wine prefix) has registered, and nothing real changes.
using platform::UniqueKey;

// RegCreateKeyExW also opens a key that exists already, so calling this twice on the same path is
// harmless. On failure the key stays empty and the status number goes into the exception.
UniqueKey create_key(HKEY parent, const std::wstring& sub_key) {
    HKEY created = nullptr;
    const LSTATUS status = RegCreateKeyExW(parent, sub_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &created, nullptr);
    UniqueKey key(status == ERROR_SUCCESS ? created : nullptr);
    if (!key) throw std::runtime_error("RegCreateKeyExW failed: " + std::to_string(status));
    return key;
}

class RunKeyCountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test processes out of each other's scratch keys.
        scratch_name_ = L"Software\\nurvo_run_key_test_" + std::to_wstring(GetCurrentProcessId());
        user_root_ = create_key(HKEY_CURRENT_USER, scratch_name_ + L"\\user");
        // Both scratch roots sit under the real current-user hive, which the test can write
        // without elevation.
        machine_root_ = create_key(HKEY_CURRENT_USER, scratch_name_ + L"\\machine");
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_root_.get()), ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_root_.get()), ERROR_SUCCESS);
    }
    void TearDown() override {
        // The redirection is undone first, so HKEY_CURRENT_USER in the delete below means the real
        // hive again rather than the scratch user root.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        // The handles are closed before their tree is deleted.
        user_root_.reset();
        machine_root_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, scratch_name_.c_str());
    }

    // Writes count string values plus one DWORD, so count values of 2 give 3 entries and 0 gives
    // 1. Since ASSERT_EQ returns only from this helper, a failure here leaves the test running.
    static void add_run_values(HKEY root, int count) {
        UniqueKey run = create_key(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        for (int i = 0; i < count; ++i) {
            const std::wstring name = L"Program " + std::to_wstring(i);
            const std::wstring data = L"C:\\Programs\\program" + std::to_wstring(i) + L".exe";
            // The size is in bytes and includes the terminator: a 24-character path gives 25 × 2 =
            // 50.
            ASSERT_EQ(RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }
        // Values of any type count; sub-keys do not.
        const DWORD number = 1;
        ASSERT_EQ(RegSetValueExW(run.get(), L"A number", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&number), sizeof number),
                  ERROR_SUCCESS);
        // The returned handle is dropped at once; only the sub-key's existence matters.
        create_key(run.get(), L"Not a value");
    }

    std::wstring scratch_name_;
    UniqueKey user_root_;
    UniqueKey machine_root_;
};

TEST_F(RunKeyCountTest, NoRunKeysGiveEight) {
    // A missing key yields nullopt rather than zero.
    EXPECT_EQ(platform::count_registry_values(platform::RegistryHive::current_user,
                                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
              std::nullopt);
    // As the next test shows, a zero total still gives 8.
    EXPECT_EQ(probes::get_startup_programs_count(), 8);
}

TEST_F(RunKeyCountTest, EmptyRunKeysGiveEight) {
    create_key(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    create_key(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    // The upper-case spelling reaches the key created with mixed case, because registry names
    // ignore case.
    EXPECT_EQ(platform::count_registry_values(platform::RegistryHive::local_machine,
                                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
              0ul);
    EXPECT_EQ(probes::get_startup_programs_count(), 8);
}

TEST_F(RunKeyCountTest, EachRunKeyIsCountedOncePerSpelling) {
    add_run_values(HKEY_CURRENT_USER, 2);  // 3 values with the number
    // Every value is counted twice: 3 user values give 6, and adding 2 machine values gives (3 +
    // 2) × 2 = 10.
    EXPECT_EQ(probes::get_startup_programs_count(), 6);
    add_run_values(HKEY_LOCAL_MACHINE, 1);  // 2 values
    EXPECT_EQ(probes::get_startup_programs_count(), 10);
}

TEST_F(RunKeyCountTest, TheMachineKeyAloneCounts) {
    add_run_values(HKEY_LOCAL_MACHINE, 0);  // the number only
    // A single machine value counts twice, giving 2 even without a user Run key.
    EXPECT_EQ(probes::get_startup_programs_count(), 2);
}

}  // namespace
}  // namespace nurvo
