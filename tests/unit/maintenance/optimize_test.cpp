// The optimize run with its work on the PC replaced, so each step can be watched and failed.
#include "maintenance/optimize.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"

namespace nurvo::maintenance {
namespace {

namespace fs = std::filesystem;
using platform::CleanupTotals;

// The fixed success lines the run is expected to answer for each step, compared as exact text.
const std::string DNS_OK = "DNS 캐시가 성공적으로 초기화되었습니다. (ipconfig /flushdns)";
const std::string BIN_OK = "윈도우 시스템 휴지통이 성공적으로 정리되었습니다.";
const std::string LINE_4 = "웹 브라우저 임시 캐시 및 소켓 최적화를 완료했습니다.";
const std::string LINE_5 = "백그라운드 시작프로그램 가상 메모리 해제를 완료했습니다.";
// The second folder the run walks, with no environment variable needed, when it exists.
const std::string WINDOWS_TEMP = "C:\\Windows\\Temp";

// Thrown by the replaced process end, so a test can catch it where a real run would end the
// process.
struct ProcessEnded {
    std::string line;
    int status;
};

// A PC as the run sees it: the environment, the paths that exist, what each walk removes,
// and the order in which the steps were called.
struct FakePc {
    // `environment` backs get_environment, `existing` lists the UTF-8 paths that path_exists
    // reports, `removable` holds what each folder's walk yields, and `calls` and `sleeps` record
    // what the run did.
    std::map<std::string, std::string> environment;
    std::set<std::string> existing;
    std::map<std::string, CleanupTotals> removable;
    std::vector<std::string> calls;
    std::vector<double> sleeps;

    // Every step captures `this`, so the FakePc must outlive the steps, and changes made to it
    // after this call are still seen by them.
    OptimizeSteps steps() {
        OptimizeSteps steps;
        steps.flush_dns = [this] { calls.push_back("flush_dns"); };
        steps.empty_recycle_bin = [this] { calls.push_back("empty_recycle_bin"); };
        steps.get_environment = [this](std::string_view name) -> std::optional<std::string> {
            const auto it = environment.find(std::string(name));
            // A missing variable comes back as nullopt, unlike an empty one; the cases below test
            // both.
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        // Matched as exact UTF-8 text, so a path counts as existing only when written the same
        // way.
        steps.path_exists = [this](const fs::path& path) {
            return existing.count(platform::path_to_utf8(path)) != 0;
        };
        // Also makes a zero entry for a folder with no totals, so walking an unknown folder yields
        // nothing.
        steps.clean_folder = [this](const fs::path& path) {
            const std::string text = platform::path_to_utf8(path);
            calls.push_back("clean " + text);
            // What one walk removes is gone for the next one.
            return std::exchange(removable[text], CleanupTotals{});
        };
        steps.shutdown.sleep = [this](std::chrono::duration<double> span) {
            sleeps.push_back(span.count());
        };
        // Throws instead of returning, as a real process end never returns.
        steps.shutdown.end = [](std::string_view line, int status) {
            throw ProcessEnded{std::string(line), status};
        };
        return steps;
    }
};

// The two walks yield 12 + 3 = 15 files and 150000000 + 10640000 = 160640000 bytes; 160640000 /
// 1048576 is about 153.198, so the line says 153.2 MB.
TEST(PcOptimize, AnswersFiveLinesInStepOrderAndQueuesTheDelayedExit) {
    FakePc pc;
    pc.environment["TEMP"] = "C:\\Users\\홍길동\\AppData\\Local\\Temp";
    pc.existing = {"C:\\Users\\홍길동\\AppData\\Local\\Temp", WINDOWS_TEMP};
    pc.removable["C:\\Users\\홍길동\\AppData\\Local\\Temp"] = {12, 150000000};
    pc.removable[WINDOWS_TEMP] = {3, 10640000};
    http_api::AfterAnswerTasks tasks;

    const http_api::Answer answer = pc_optimize(tasks, pc.steps());

    EXPECT_EQ(answer.status, 200u);
    const http_api::Json expected = {
        {"status", "success"},
        {"logs",
         {DNS_OK, "임시 파일 최적화 완료: 15개 임시 파일 제거 (153.2 MB 확보)", BIN_OK, LINE_4,
          LINE_5}}};
    EXPECT_EQ(answer.body.dump(), expected.dump());
    // DNS first, then the user's temporary folder, then the Windows one, then the recycle bin.
    EXPECT_EQ(pc.calls, (std::vector<std::string>{"flush_dns",
                                                  "clean C:\\Users\\홍길동\\AppData\\Local\\Temp",
                                                  "clean " + WINDOWS_TEMP, "empty_recycle_bin"}));

    // The exit waits until the answer has gone: it is queued, not run.
    ASSERT_EQ(tasks.size(), 1u);
    // Answering queued the exit without running any of it: no pause yet.
    EXPECT_TRUE(pc.sleeps.empty());
    try {
        // Running the task pauses 3.0 s, then ends with status 0; if it returns, the test fails.
        tasks.front()();
        FAIL() << "the queued task returned";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(pc.sleeps, std::vector<double>{3.0});
        EXPECT_EQ(ended.line, "[Agent] Optimization complete - shutting down automatically.");
        EXPECT_EQ(ended.status, 0);
    }
}

TEST(PcOptimize, WalksTempThenTheWindowsFolderWhenEachIsThere) {
    struct Case {
        const char* name;
        std::optional<std::string> temp;
        std::set<std::string> existing;
        std::vector<std::string> walked;
        std::string line;
    };
    const std::string user_temp = "/home/user/tmp";
    // The user's folder yields 7 files and 700000 bytes (about 0.67 MB, shown as 0.7) and the
    // Windows one 2 files and 2000 bytes. An empty TEMP is not walked even though "" is listed as
    // existing.
    const std::vector<Case> cases = {
        {"no TEMP, no Windows folder", std::nullopt, {}, {}, "0개 임시 파일 제거 (0.0 MB 확보)"},
        {"empty TEMP", "", {"", WINDOWS_TEMP}, {WINDOWS_TEMP}, "2개 임시 파일 제거 (0.0 MB 확보)"},
        {"TEMP names nothing", user_temp, {}, {}, "0개 임시 파일 제거 (0.0 MB 확보)"},
        {"TEMP alone", user_temp, {user_temp}, {user_temp}, "7개 임시 파일 제거 (0.7 MB 확보)"},
        {"both",
         user_temp,
         {user_temp, WINDOWS_TEMP},
         {user_temp, WINDOWS_TEMP},
         "9개 임시 파일 제거 (0.7 MB 확보)"},
        // The same folder twice: the second walk finds only what the first left.
        {"TEMP is the Windows folder",
         WINDOWS_TEMP,
         {WINDOWS_TEMP},
         {WINDOWS_TEMP, WINDOWS_TEMP},
         "2개 임시 파일 제거 (0.0 MB 확보)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePc pc;
        // Without a value the variable is absent, not empty.
        if (c.temp) pc.environment["TEMP"] = *c.temp;
        pc.existing = c.existing;
        pc.removable[user_temp] = {7, 700000};
        pc.removable[WINDOWS_TEMP] = {2, 2000};
        http_api::AfterAnswerTasks tasks;

        const auto answer = pc_optimize(tasks, pc.steps());

        std::vector<std::string> walked;
        for (const auto& call : pc.calls) {
            // Keeps the calls that start with "clean " and strips that prefix, leaving the walked
            // path.
            if (call.rfind("clean ", 0) == 0) walked.push_back(call.substr(6));
        }
        EXPECT_EQ(walked, c.walked);
        EXPECT_EQ(answer.body["logs"][1], "임시 파일 최적화 완료: " + c.line);
        // The exit is queued in every case, also when nothing was walked.
        EXPECT_EQ(tasks.size(), 1u);
    }
}

TEST(PcOptimize, AFailedDnsFlushOrRecycleBinOnlyChangesItsOwnLine) {
    const std::string reason = "CreateProcessW(ipconfig): The system cannot find the file (2)";
    for (const bool dns_fails : {true, false}) {
        FakePc pc;
        pc.environment["TEMP"] = "T";
        pc.existing = {"T"};
        pc.removable["T"] = {1, 0};
        OptimizeSteps steps = pc.steps();
        // Exactly one of the two steps is replaced by a throwing one in each pass.
        auto& failing = dns_fails ? steps.flush_dns : steps.empty_recycle_bin;
        failing = [&reason] { throw platform::SystemError(reason); };
        http_api::AfterAnswerTasks tasks;

        const auto answer = pc_optimize(tasks, steps);

        EXPECT_EQ(answer.status, 200u);
        // Only the failing step's line changes, to its error prefix and the error text; the status
        // stays success and the exit is still queued.
        const http_api::Json expected_logs = {
            dns_fails ? "DNS 초기화 중 오류: " + reason : DNS_OK,
            "임시 파일 최적화 완료: 1개 임시 파일 제거 (0.0 MB 확보)",
            dns_fails ? BIN_OK : "휴지통 비우기 중 오류: " + reason, LINE_4, LINE_5};
        EXPECT_EQ(answer.body["logs"], expected_logs);
        EXPECT_EQ(answer.body["status"], "success");
        EXPECT_EQ(tasks.size(), 1u);
    }
}

TEST(PcOptimize, AnyOtherFailureAnswers500AndQueuesNoExit) {
    const std::string reason = "GetEnvironmentVariableW(TEMP): not UTF-16 (0)";
    FakePc pc;
    // Both step sets come from the same pc, so the TEMP set on the next lines after the copies are
    // made is still seen by walk_fails.
    OptimizeSteps reading_fails = pc.steps();
    reading_fails.get_environment = [&reason](std::string_view) -> std::optional<std::string> {
        throw platform::SystemError(reason);
    };
    OptimizeSteps walk_fails = pc.steps();
    pc.environment["TEMP"] = "T";
    pc.existing = {"T"};
    // The replaced walk records no call, so flush_dns stays the only recorded call.
    walk_fails.clean_folder = [](const fs::path&) -> CleanupTotals {
        throw std::runtime_error("walk broke");
    };

    for (const auto& [steps, detail] :
         {std::pair{reading_fails, reason}, std::pair{walk_fails, std::string("walk broke")}}) {
        // Both step sets write to the same pc.calls, so it is emptied before each run.
        pc.calls.clear();
        http_api::AfterAnswerTasks tasks;
        const auto answer = pc_optimize(tasks, steps);
        EXPECT_EQ(answer.status, 500u);
        // The body holds only the error's own text under "detail".
        EXPECT_EQ(answer.body, (http_api::Json{{"detail", detail}}));
        EXPECT_TRUE(tasks.empty());
        // The run stopped where it failed: the recycle bin was never reached.
        EXPECT_EQ(pc.calls, std::vector<std::string>{"flush_dns"});
    }
}

TEST(TempFilesLine, SizeIsInMibRoundedHalfToEven) {
    const struct {
        std::uint64_t files;
        std::uint64_t bytes;
        const char* line;
    } cases[] = {
        {0, 0, "임시 파일 최적화 완료: 0개 임시 파일 제거 (0.0 MB 확보)"},
        {1, 0, "임시 파일 최적화 완료: 1개 임시 파일 제거 (0.0 MB 확보)"},
        {3, 52428, "임시 파일 최적화 완료: 3개 임시 파일 제거 (0.0 MB 확보)"},
        {3, 52429, "임시 파일 최적화 완료: 3개 임시 파일 제거 (0.1 MB 확보)"},
        {4, 262144, "임시 파일 최적화 완료: 4개 임시 파일 제거 (0.2 MB 확보)"},
        {4, 786432, "임시 파일 최적화 완료: 4개 임시 파일 제거 (0.8 MB 확보)"},
        {5, 1048576, "임시 파일 최적화 완료: 5개 임시 파일 제거 (1.0 MB 확보)"},
        {12345, 160640000, "임시 파일 최적화 완료: 12345개 임시 파일 제거 (153.2 MB 확보)"},
        {70000, 6000000000000, "임시 파일 최적화 완료: 70000개 임시 파일 제거 (5722045.9 MB 확보)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temp_files_line(c.files, c.bytes), c.line) << c.bytes << " bytes";
    }
}

}  // namespace
}  // namespace nurvo::maintenance
