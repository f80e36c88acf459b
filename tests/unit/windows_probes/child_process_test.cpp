#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_test_support.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "support/temp_folder.h"

namespace nurvo::platform {
namespace {

using nurvo::testing::fixture_program;
using nurvo::testing::ScopedEnvironment;
using nurvo::testing::TempFolder;
using nurvo::testing::without_carriage_returns;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A limit long enough that a healthy run never reaches it, so only a hang fails by time.
const milliseconds GENEROUS{20000};

// environment_ is declared before folder_, so folder_ is destroyed first and the environment is
// restored last.
class ChildProcessTest : public ::testing::Test {
  protected:
    std::string stand_in() const { return path_to_utf8(fixture_program("powershell")); }

    // Returns standard output only, with carriage returns removed so one expected string serves
    // both systems.
    std::string capture(const std::vector<std::string>& arguments, milliseconds limit = GENEROUS) {
        return without_carriage_returns(
            run_and_capture(stand_in(), arguments, limit).standard_output);
    }

    ScopedEnvironment environment_;
    TempFolder folder_{"nurvo_child"};
};

TEST_F(ChildProcessTest, EachArgumentArrivesWhole) {
    environment_.set("NURVO_FAKE_PS_MODE", "echo_args");
    const std::vector<std::vector<std::string>> argument_lists = {
        {"-NoProfile", "Get-PhysicalDisk | Select-Object -ExpandProperty HealthStatus"},
        {"-NoProfile", "Write-Output \"quoted words\"; 'single'"},
        {"C:\\Program Files\\", "a\\\"b", "a\\\\\"b", "\\\\server\\share\\"},
        {"", "two  spaces", "tab\there", "trailing\\\\"},
        {},
    };
    // For example {"", "x"} must give "2\n<>\n<x>\n", and the empty list gives just "0\n".
    for (const auto& arguments : argument_lists) {
        std::string expected = std::to_string(arguments.size()) + "\n";
        for (const std::string& argument : arguments) expected += "<" + argument + ">\n";
        SCOPED_TRACE(expected);
        EXPECT_EQ(capture(arguments), expected);
    }
}

TEST_F(ChildProcessTest, CapturesStandardOutputOnlyAndIgnoresTheExitStatus) {
    environment_.set("NURVO_FAKE_PS_MODE", "stderr");
    environment_.set("NURVO_FAKE_PS_EXIT", "3");
    EXPECT_EQ(capture({"-NoProfile", "x"}), "to stdout\n");
}

TEST_F(ChildProcessTest, AChildThatWritesMoreThanAPipeHoldsIsReadToTheEnd) {
    // 1 MiB on each stream: a runner that waited for the end before reading, or that left
    // standard error in an unread pipe, would hang here until the limit.
    environment_.set("NURVO_FAKE_PS_MODE", "chatty");
    const std::string output = capture({}, milliseconds(15000));
    // Exactly 1 MiB of 'x' shows that nothing was cut off and nothing from standard error was
    // mixed in.
    EXPECT_EQ(output.size(), 1024u * 1024u);
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

TEST_F(ChildProcessTest, EndsAChildThatRunsPastTheLimit) {
    // The stand-in sleeps 5 s; the run must give up at its own limit, not wait for that.
    environment_.set("NURVO_FAKE_PS_MODE", "sleep");
    const auto started = Clock::now();
    try {
        // The result is ignored; only the throw matters.
        run_and_capture(stand_in(), {}, milliseconds(800));
        FAIL() << "a run past its limit must throw";
    } catch (const SystemError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(stand_in()));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("did not end within 800 ms"));
    }
    const auto took = Clock::now() - started;
    EXPECT_GE(took, milliseconds(750));
    EXPECT_LT(took, milliseconds(4000));
}

TEST_F(ChildProcessTest, AProgramThatIsNotThereCannotBeStarted) {
    // Both systems number "file not found" 2.
    const std::string missing = "nurvo_no_such_program";
    try {
        run_and_capture(missing, {"-NoProfile", "x"}, GENEROUS);
        FAIL() << "a missing program must throw";
    } catch (const SystemError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("(" + missing + "): "));
        // The message ends with the system error number in parentheses.
        EXPECT_THAT(error.what(), ::testing::EndsWith("(2)"));
    }
    EXPECT_THROW(run_and_wait(missing, {}), SystemError);
    // The path lies inside the temporary folder and was never created.
    EXPECT_THROW(start_detached(folder_.path() / "missing_program"), SystemError);
}

TEST_F(ChildProcessTest, RunsAtTheSameTimeKeepTheirOwnOutput) {
    // Short runs beside children that live 5 s: a short run's pipe end leaked into one of
    // those would hold the short run open until its own limit.
    environment_.set("NURVO_FAKE_PS_MODE", "echo_args");
    const milliseconds short_limit(4000);
    std::vector<std::thread> sleepers;
    // Two long-lived children are started with the argument --fake-mode=sleep. Their outcome is
    // not checked, so any error is swallowed.
    for (int i = 0; i < 2; ++i) {
        sleepers.emplace_back([&] {
            try {
                capture({"--fake-mode=sleep"}, milliseconds(8000));
            } catch (const std::exception&) {
            }
        });
    }
    // Each thread writes only its own slot, and the slots are read only after every join, so no
    // lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            // Four rounds per thread widen the window for a leaked pipe end to show. A round that
            // throws, or that takes the whole short limit, records why and ends the thread.
            for (int round = 0; round < 4; ++round) {
                const auto started = Clock::now();
                try {
                    results[i] = capture({"run " + std::to_string(i)}, short_limit);
                } catch (const std::exception& error) {
                    results[i] = error.what();
                    return;
                }
                if (Clock::now() - started >= short_limit) {
                    results[i] = "held open until the limit";
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::thread& thread : sleepers) thread.join();
    for (size_t i = 0; i < results.size(); ++i) {
        // Every thread must end with its own argument echoed back, not another thread's output or
        // a failure note.
        EXPECT_EQ(results[i], "1\n<run " + std::to_string(i) + ">\n");
    }
}

TEST_F(ChildProcessTest, RunAndWaitWaitsForTheEndAndDiscardsTheOutput) {
    const std::filesystem::path record = folder_.path() / "arguments.txt";
    environment_.set("NURVO_FAKE_PS_MODE", "chatty");
    environment_.set("NURVO_FAKE_PS_RECORD", path_to_utf8(record));
    environment_.set("NURVO_FAKE_PS_EXIT", "1");
    // Exit status 1 and 1 MiB of discarded output must neither throw nor stall. The record file
    // then shows the arguments arriving one per line.
    run_and_wait(stand_in(), {"-NoProfile", "-Command", "Clear-RecycleBin -Force"});
    EXPECT_EQ(without_carriage_returns(read_file(record)),
              "-NoProfile\n-Command\nClear-RecycleBin -Force\n");
}

TEST_F(ChildProcessTest, StartDetachedDoesNotWaitForTheProgram) {
    const std::filesystem::path record = folder_.path() / "started.txt";
    environment_.set("NURVO_FAKE_PS_MODE", "sleep");
    environment_.set("NURVO_FAKE_PS_RECORD", path_to_utf8(record));
    const auto started = Clock::now();
    start_detached(fixture_program("powershell"));
    EXPECT_LT(Clock::now() - started, milliseconds(3000));  // the program itself sleeps 5 s
    // The record is written first thing: the program did start, and inherited the environment.
    while (!path_exists(record) && Clock::now() - started < milliseconds(15000)) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(path_exists(record));
}

}  // namespace
}  // namespace nurvo::platform
