/*
 * Drives launch_ultraviewer through FakePc, whose callbacks replace every system action and write
 * each one as a text step to a journal. Each test first sets FakePc fields: running processes,
 * existing files, which files the verifier refuses or cannot check, download and start failures,
 * and queued ID reads. It then calls launch() and checks the answer's status and JSON body against
 * the exact order of journal steps. The pure helpers is_anydesk_running and anydesk_candidates are
 * checked with tables. The last test runs two launches on separate threads, showing that
 * simultaneous requests lead to a single download and a single start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_signature.h"
#include "platform/utf8_path.h"
#include "support/remote_support.h"

namespace nurvo::support {
namespace {

using namespace std::chrono_literals;

// Never fetched: FakePc's download only records the URL and creates the file.
const std::string URL = "https://download.example/AnyDesk.exe";
// The non-ASCII user name puts the UTF-8 path conversions into every expected journal string.
const std::string TEMP = "C:\\Users\\홍길동\\AppData\\Local\\Temp";

// Journal steps and file sets compare paths as UTF-8 text, so every path passes through this.
std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

const std::string X86_COPY = std::string(ANYDESK_PROGRAM_FILES_X86);
const std::string PF_COPY = std::string(ANYDESK_PROGRAM_FILES);
// Joined with path operator/ so that the separator matches what the launcher builds on this
// platform.
const std::string TEMP_COPY =
    text(platform::path_from_utf8(TEMP) / platform::path_from_utf8("AnyDesk.exe"));

/// A PC as the launcher sees it: each step the launcher takes is written to `journal`.
struct FakePc {
    // Names returned by each listing; start_program appends the started program here.
    std::vector<std::string> processes;
    // std::nullopt stands for an unset temporary-folder variable.
    std::optional<std::string> temp = TEMP;
    // Existing files as text. A download with status 200 inserts its target and delete_file erases
    // it.
    std::set<std::string> files;
    // Copied into the settings when settings() runs, so it must be set before launch().
    bool can_verify = true;
    std::set<std::string> refused;    // files the signature check does not accept
    std::set<std::string> unchecked;  // files whose revocation cannot be checked
    bool delete_fails = false;
    int download_status = 200;
    bool download_throws = false;
    bool start_fails = false;
    // The front entry is returned on each read and popped only while more than one remains. An
    // empty queue reads as std::nullopt.
    std::deque<std::optional<std::string>> id_reads;  // the last one repeats
    std::vector<std::string> journal;
    // Guards the journal, and in the concurrent test also processes.
    std::mutex mutex;

    // Takes the lock because the concurrent test records steps from two threads.
    void note(std::string step) {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(step));
    }

    // Each callback captures `this`, so the FakePc must outlive the settings. Most callbacks read
    // the fields when called; can_verify and the URL are copied now.
    LauncherSettings settings() {
        LauncherSettings s;
        s.download_url = URL;
        s.list_process_names = [this] {
            note("list");
            return processes;
        };
        s.read_temp_folder = [this] { return temp; };
        s.file_exists = [this](const std::filesystem::path& file) {
            note("exists " + text(file));
            return files.count(text(file)) != 0;
        };
        s.can_verify_signatures = can_verify;
        s.verify_signature = [this](const std::filesystem::path& file) {
            note("verify " + text(file));
            if (refused.count(text(file))) throw std::runtime_error("no signature on it");
            if (unchecked.count(text(file))) {
                throw platform::RevocationUnchecked("revocation could not be checked: no list");
            }
            // The hold notes when the launcher lets go of the checked file.
            return platform::FileHold(this, [file](FakePc* pc) { pc->note("release " + text(file)); });
        };
        s.delete_file = [this](const std::filesystem::path& file) {
            note("delete " + text(file));
            if (delete_fails) throw std::runtime_error("file in use");
            files.erase(text(file));
        };
        s.download = [this](const std::string& url, const std::filesystem::path& file) {
            note("download " + url + " " + text(file));
            if (download_throws)
                throw std::runtime_error("curl(" + url + "): Timeout was reached (28)");
            // Only status 200 leaves a file behind; any other status returns without creating one.
            if (download_status == 200) files.insert(text(file));
            return download_status;
        };
        s.start_program = [this](const std::filesystem::path& file) {
            note("start " + text(file));
            if (start_fails) throw std::runtime_error("CreateProcessW(x): Access is denied. (5)");
            // Later listings then see the program running, as the second request in the concurrent
            // test does.
            processes.push_back("AnyDesk.exe");
        };
        s.read_anydesk_id = [this] {
            note("read");
            // For example, the reads {nullopt, "", "444555666", "x"} give nullopt, then "", then
            // "444555666", and after that "x" on every further read.
            auto id = id_reads.empty() ? std::nullopt : id_reads.front();
            if (id_reads.size() > 1) id_reads.pop_front();
            return id;
        };
        s.pause = [this](std::chrono::milliseconds pause) {
            note("pause " + std::to_string(pause.count()));
        };
        return s;
    }

    // Builds fresh settings on every call, so fields changed between two launches take effect.
    http_api::Answer launch() { return launch_ultraviewer(settings()); }

    std::vector<std::string> steps_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& step : journal) {
            // rfind(prefix, 0) == 0 is a starts-with test.
            if (step.rfind(prefix, 0) == 0) found.push_back(step);
        }
        return found;
    }
};

// The three existence checks, in the order the launcher tries its candidates.
const std::vector<std::string> CANDIDATE_CHECKS = {"exists " + X86_COPY, "exists " + PF_COPY,
                                                   "exists " + TEMP_COPY};

// Matching is case-insensitive but exact. A missing extension, extra text before or after, an
// inner space and trailing non-ASCII bytes all fail to match.
TEST(AnyDeskRunning, MatchesTheProgramNameInAnyLetterCase) {
    struct Case {
        std::vector<std::string> names;
        bool running;
    };
    const Case cases[] = {
        {{"System", "AnyDesk.exe"}, true},
        {{"ANYDESK.EXE"}, true},
        {{"anydesk.exe", "explorer.exe"}, true},
        {{"aNyDeSk.ExE"}, true},
        {{}, false},
        {{"AnyDesk"}, false},
        {{"AnyDesk.exe.bak", "MyAnyDesk.exe", "AnyDesk .exe"}, false},
        {{"anydesk.exe\xC2\xA0"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_anydesk_running(c.names), c.running) << ::testing::PrintToString(c.names);
    }
}

TEST(AnyDeskCandidates, TempCopyFollowsTheTempFolder) {
    // Joins "a" and "b" and takes character 1 of the result, which is the platform's path
    // separator.
    const std::string separator = text(std::filesystem::path("a") / "b").substr(1, 1);
    struct Case {
        std::optional<std::string> temp;
        std::string temp_copy;
    };
    // A trailing separator is not doubled. An unset or empty folder both fall back to "." for the
    // temporary copy.
    const Case cases[] = {
        {TEMP, TEMP + separator + "AnyDesk.exe"},
        {TEMP + separator, TEMP + separator + "AnyDesk.exe"},  // no doubled separator
        {std::nullopt, "." + separator + "AnyDesk.exe"},
        {"", "." + separator + "AnyDesk.exe"},
    };
    for (const auto& c : cases) {
        const auto candidates = anydesk_candidates(c.temp);
        ASSERT_EQ(candidates.size(), 3u);
        EXPECT_EQ(text(candidates[0]), "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe");
        EXPECT_EQ(text(candidates[1]), "C:\\Program Files\\AnyDesk\\AnyDesk.exe");
        EXPECT_EQ(text(candidates[2]), c.temp_copy) << c.temp.value_or("(unset)");
    }
}

// A running program short-circuits everything: only the listing and one ID read happen. An empty
// ID is passed through as "", and an unreadable one as null.
TEST(LaunchUltraviewer, RunningAnyDeskIsOnlyAskedForItsId) {
    struct Case {
        std::optional<std::string> id;
        const char* json;
    };
    const Case cases[] = {
        {"123456789",
         R"({"status":"success","message":"AnyDesk is already running.","anydesk_id":"123456789"})"},
        {"", R"({"status":"success","message":"AnyDesk is already running.","anydesk_id":""})"},
        {std::nullopt,
         R"({"status":"success","message":"AnyDesk is already running.","anydesk_id":null})"},
    };
    for (const auto& c : cases) {
        FakePc pc;
        pc.processes = {"svchost.exe", "ANYDESK.exe"};
        pc.files = {X86_COPY, TEMP_COPY};
        pc.can_verify = false;  // the answer comes before any copy would need checking
        pc.id_reads = {c.id};
        const auto answer = pc.launch();
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body.dump(), c.json);
        EXPECT_EQ(pc.journal, (std::vector<std::string>{"list", "read"}));
    }
}

// A failed listing becomes a 500 answer whose detail is the exception text. The journal stays
// empty because the replacement lambda records nothing.
TEST(LaunchUltraviewer, FailedProcessListIsTheErrorAnswer) {
    FakePc pc;
    auto settings = pc.settings();
    settings.list_process_names = []() -> std::vector<std::string> {
        throw std::runtime_error("CreateToolhelp32Snapshot(processes): Access is denied. (5)");
    };
    const auto answer = launch_ultraviewer(settings);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body.dump(),
              R"x({"detail":"CreateToolhelp32Snapshot(processes): Access is denied. (5)"})x");
    EXPECT_TRUE(pc.journal.empty());
}

// The first existing candidate is started. Program Files copies start without verification, while
// the temporary copy, whether found or downloaded, is verified first. For example, with {PF_COPY,
// TEMP_COPY} the x86 check misses, the PF check hits and PF is started.
TEST(LaunchUltraviewer, StartsTheFirstCandidateThatExists) {
    struct Case {
        std::set<std::string> files;
        std::vector<std::string> steps;  // up to and including the start
    };
    const Case cases[] = {
        {{X86_COPY, PF_COPY, TEMP_COPY}, {"list", "exists " + X86_COPY, "start " + X86_COPY}},
        {{PF_COPY, TEMP_COPY},
         {"list", "exists " + X86_COPY, "exists " + PF_COPY, "start " + PF_COPY}},
        {{TEMP_COPY},
         {"list", CANDIDATE_CHECKS[0], CANDIDATE_CHECKS[1], CANDIDATE_CHECKS[2],
          "verify " + TEMP_COPY, "start " + TEMP_COPY}},
        {{},
         {"list", CANDIDATE_CHECKS[0], CANDIDATE_CHECKS[1], CANDIDATE_CHECKS[2],
          "download " + URL + " " + TEMP_COPY, "verify " + TEMP_COPY, "start " + TEMP_COPY}},
    };
    for (const auto& c : cases) {
        FakePc pc;
        pc.files = c.files;
        pc.id_reads = {"987654321"};
        const auto answer = pc.launch();
        ASSERT_EQ(answer.status, 200u) << answer.body.dump();
        EXPECT_EQ(answer.body.dump(),
                  R"({"status":"success","message":"AnyDesk launched successfully.",)"
                  R"("anydesk_id":"987654321"})");
        // Only the journal prefix up to the start is compared; the pauses and ID reads after it
        // are checked elsewhere.
        const std::vector<std::string> until_start(pc.journal.begin(),
                                                   pc.journal.begin() + c.steps.size());
        EXPECT_EQ(until_start, c.steps);
        EXPECT_EQ(pc.steps_starting("start").size(), 1u);
        // A checked copy stays held from its check until it has been started, no longer.
        const bool checked = c.steps[c.steps.size() - 2].rfind("verify ", 0) == 0;
        if (checked) {
            ASSERT_GT(pc.journal.size(), c.steps.size());
            EXPECT_EQ(pc.journal[c.steps.size()], "release " + TEMP_COPY);
        }
        EXPECT_EQ(pc.steps_starting("release").size(), checked ? 1u : 0u);
    }
}

// With no temporary-folder variable, "./AnyDesk.exe" is both the download target and the started
// program.
TEST(LaunchUltraviewer, TempCopyWithoutTempVariableLivesInTheWorkingDirectory) {
    FakePc pc;
    pc.temp = std::nullopt;
    pc.id_reads = {"1"};
    const std::string local_copy = text(platform::path_from_utf8(".") / "AnyDesk.exe");
    EXPECT_EQ(pc.launch().status, 200u);
    EXPECT_EQ(pc.steps_starting("download"),
              (std::vector<std::string>{"download " + URL + " " + local_copy}));
    EXPECT_EQ(pc.steps_starting("start"), (std::vector<std::string>{"start " + local_copy}));
}

// A refused copy must be deleted, whether it was found or just downloaded. The single-field detail
// must mention the deletion and the verifier's reason.
TEST(LaunchUltraviewer, RefusedCopyIsDeletedAndNeverStarted) {
    for (const bool downloaded : {false, true}) {
        SCOPED_TRACE(downloaded ? "downloaded copy" : "copy left in TEMP");
        FakePc pc;
        if (!downloaded) pc.files = {TEMP_COPY};
        pc.refused = {TEMP_COPY};
        const auto answer = pc.launch();
        EXPECT_EQ(answer.status, 500u);
        const std::string detail = answer.body.at("detail");
        EXPECT_NE(detail.find("deleted"), std::string::npos) << detail;
        EXPECT_NE(detail.find("no signature on it"), std::string::npos) << detail;
        EXPECT_EQ(answer.body.size(), 1u);
        EXPECT_EQ(pc.journal.back(), "delete " + TEMP_COPY);
        EXPECT_TRUE(pc.steps_starting("start").empty());
        // A download happens only when no copy was found.
        EXPECT_EQ(pc.steps_starting("download").size(), downloaded ? 1u : 0u);
        EXPECT_TRUE(pc.files.empty());

        // Nothing is left to find, so the next request fetches a fresh copy.
        pc.refused.clear();
        pc.journal.clear();
        pc.id_reads = {"5"};
        EXPECT_EQ(pc.launch().status, 200u);
        EXPECT_EQ(pc.steps_starting("download").size(), 1u);
        EXPECT_EQ(pc.steps_starting("start"), (std::vector<std::string>{"start " + TEMP_COPY}));
    }
}

// A revocation that could not be checked is answered without deleting the copy, so a later request
// can start it without downloading again.
TEST(LaunchUltraviewer, CopyWhoseRevocationCannotBeCheckedIsKeptAndNotStarted) {
    for (const bool downloaded : {false, true}) {
        SCOPED_TRACE(downloaded ? "downloaded copy" : "copy left in TEMP");
        FakePc pc;
        if (!downloaded) pc.files = {TEMP_COPY};
        pc.unchecked = {TEMP_COPY};
        const auto answer = pc.launch();
        EXPECT_EQ(answer.status, 500u);
        const std::string detail = answer.body.at("detail");
        // The detail is a fixed prefix, then the exception text, then ". ", then the advice text.
        EXPECT_EQ(detail, "AnyDesk.exe was not started: revocation could not be checked: no list. " +
                              std::string(REVOCATION_UNREACHABLE_ADVICE));
        EXPECT_NE(detail.find("could not reach the certificate authority's servers"),
                  std::string::npos);
        EXPECT_NE(detail.find("network or proxy must allow them"), std::string::npos);
        EXPECT_TRUE(pc.steps_starting("delete").empty());
        EXPECT_TRUE(pc.steps_starting("start").empty());
        EXPECT_EQ(pc.files, std::set<std::string>{TEMP_COPY});

        // Once the servers can be reached, the kept copy is started without a new download.
        pc.unchecked.clear();
        pc.journal.clear();
        pc.id_reads = {"5"};
        EXPECT_EQ(pc.launch().status, 200u);
        EXPECT_TRUE(pc.steps_starting("download").empty());
        EXPECT_EQ(pc.steps_starting("start"), (std::vector<std::string>{"start " + TEMP_COPY}));
    }
}

// When the delete also fails, both the refusal reason and the delete error must appear in the
// detail.
TEST(LaunchUltraviewer, RefusedCopyThatCannotBeDeletedSaysBoth) {
    FakePc pc;
    pc.files = {TEMP_COPY};
    pc.refused = {TEMP_COPY};
    pc.delete_fails = true;
    const auto answer = pc.launch();
    EXPECT_EQ(answer.status, 500u);
    const std::string detail = answer.body.at("detail");
    EXPECT_NE(detail.find("no signature on it"), std::string::npos) << detail;
    EXPECT_NE(detail.find("file in use"), std::string::npos) << detail;
    EXPECT_TRUE(pc.steps_starting("start").empty());
}

// A non-200 status leaves no file and gives a fixed message, with the download as the last step. A
// thrown error passes its own text through as the detail.
TEST(LaunchUltraviewer, DownloadFailuresAreErrorAnswers) {
    {
        FakePc pc;
        pc.download_status = 404;
        const auto answer = pc.launch();
        EXPECT_EQ(answer.status, 500u);
        EXPECT_EQ(answer.body.dump(), R"({"detail":"Failed to download AnyDesk"})");
        EXPECT_EQ(pc.journal.back(), "download " + URL + " " + TEMP_COPY);
        EXPECT_TRUE(pc.files.empty());
    }
    {
        FakePc pc;
        pc.download_throws = true;
        const auto answer = pc.launch();
        EXPECT_EQ(answer.status, 500u);
        EXPECT_EQ(answer.body.at("detail"), "curl(" + URL + "): Timeout was reached (28)");
        EXPECT_TRUE(pc.steps_starting("start").empty());
    }
}

// A failed start ends the request before any ID read.
TEST(LaunchUltraviewer, FailedStartIsTheErrorAnswer) {
    FakePc pc;
    pc.files = {X86_COPY};
    pc.start_fails = true;
    const auto answer = pc.launch();
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body.dump(), R"x({"detail":"CreateProcessW(x): Access is denied. (5)"})x");
    EXPECT_TRUE(pc.steps_starting("read").empty());
}

// Without a verifier, the answer comes right after the listing: no existence checks, no download,
// and the copy already in TEMP is left in place.
TEST(LaunchUltraviewer, WithoutAVerifierNothingIsFetchedOrStarted) {
    FakePc pc;
    pc.can_verify = false;
    pc.files = {TEMP_COPY};
    const auto answer = pc.launch();
    EXPECT_EQ(answer.status, 500u);
    const std::string detail = answer.body.at("detail");
    EXPECT_NE(detail.find("no code-signature verifier"), std::string::npos) << detail;
    EXPECT_EQ(pc.journal, (std::vector<std::string>{"list"}));
    EXPECT_EQ(pc.files, (std::set<std::string>{TEMP_COPY}));
}

// After a start, each ID read follows a 500 ms pause, for at most 15 reads. std::nullopt and ""
// both keep waiting, and the last read's value is what gets reported.
TEST(LaunchUltraviewer, WaitsForTheIdAtMostFifteenReads) {
    using Reads = std::deque<std::optional<std::string>>;
    // For example, (14, nullopt, "15") gives 14 nullopt entries then "15", so the ID is found at
    // read 15.
    const auto repeated_then = [](size_t count, std::optional<std::string> value,
                                  std::optional<std::string> last) {
        Reads reads(count, value);
        reads.push_back(last);
        return reads;
    };
    struct Case {
        const char* shows;
        Reads reads;
        size_t expected_reads;
        const char* json_id;
    };
    // In "found at the third read", "x" is never read. In "empty ID line", "" repeats 15 times and
    // is reported as "". In "last read decides", 14 empty reads end in std::nullopt, which gives
    // null.
    const Case cases[] = {
        {"found at once", {"111222333"}, 1, R"("111222333")"},
        {"found at the third read", {std::nullopt, "", "444555666", "x"}, 3, R"("444555666")"},
        {"found at the last read", repeated_then(14, std::nullopt, "15"), 15, R"("15")"},
        {"never found", {std::nullopt}, 15, "null"},
        {"empty ID line", {""}, 15, R"("")"},
        {"last read decides", repeated_then(14, "", std::nullopt), 15, "null"},
    };
    for (const auto& c : cases) {
        FakePc pc;
        pc.files = {PF_COPY};
        pc.id_reads = c.reads;
        const auto answer = pc.launch();
        EXPECT_EQ(
            answer.body.dump(),
            std::string(R"({"status":"success","message":"AnyDesk launched successfully.",)") +
                R"("anydesk_id":)" + c.json_id + "}")
            << c.shows;
        // Every read comes after a pause of half a second.
        std::vector<std::string> expected_tail;
        for (size_t i = 0; i < c.expected_reads; ++i) {
            expected_tail.push_back("pause 500");
            expected_tail.push_back("read");
        }
        // Everything after the start must be exactly the pause/read pairs.
        const auto start = std::find(pc.journal.begin(), pc.journal.end(), "start " + PF_COPY);
        ASSERT_NE(start, pc.journal.end());
        EXPECT_EQ(std::vector<std::string>(start + 1, pc.journal.end()), expected_tail) << c.shows;
    }
}

// Expects one download, one start, and the second answer to say the program is already running.
// That requires the second request not to begin its own candidate search while the first is still
// downloading.
TEST(LaunchUltraviewer, RequestsArrivingTogetherStartAnyDeskOnce) {
    FakePc pc;
    pc.id_reads = {"123"};
    auto settings = pc.settings();
    // A slow download gives the second request time to arrive while the first is busy.
    const auto download = settings.download;
    settings.download = [download](const std::string& url, const std::filesystem::path& file) {
        std::this_thread::sleep_for(200ms);
        return download(url, file);
    };
    // The process list is read from another thread than the one starting the program.
    settings.list_process_names = [&pc] {
        std::lock_guard lock(pc.mutex);
        return pc.processes;
    };
    // note() is called before taking the lock because note locks the same non-recursive mutex.
    settings.start_program = [&pc](const std::filesystem::path& file) {
        pc.note("start " + text(file));
        std::lock_guard lock(pc.mutex);
        pc.processes.push_back("AnyDesk.exe");
    };
    http_api::Answer first, second;
    std::thread one([&] { first = launch_ultraviewer(settings); });
    // 50 ms places the second request inside the first one's 200 ms download.
    std::this_thread::sleep_for(50ms);
    std::thread two([&] { second = launch_ultraviewer(settings); });
    one.join();
    two.join();
    EXPECT_EQ(pc.steps_starting("start").size(), 1u);
    EXPECT_EQ(pc.steps_starting("download").size(), 1u);
    EXPECT_EQ(first.body.at("message"), "AnyDesk launched successfully.");
    EXPECT_EQ(second.body.at("message"), "AnyDesk is already running.");
}

}  // namespace
}  // namespace nurvo::support
