// POST /api/launch-ultraviewer against the real program. Under Wine the agent sees the
// prefix's own TEMP and APPDATA folders (Wine sets both from the prefix's registry and ignores
// the values of the Unix environment), so the tests work in those folders of the test prefix
// and in its Program Files folders, and put everything back afterwards.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/agent_process.h"
#include "e2e/windows_stand_ins.h"
#include "support/file_bytes.h"
#include "support/loopback_http_server.h"
#include "support/missing_prerequisite.h"
#include "support/raw_http_client.h"
#include "support/temp_folder.h"

namespace nurvo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* ORIGIN = "https://care.nurvo.example";
const std::string LAUNCHED = "AnyDesk launched successfully.";
const std::string RUNNING = "AnyDesk is already running.";

/// <build>/fixtures of the build that made the program under test.
std::filesystem::path fixtures_folder() {
    // AgentProcess::program() sits one folder below the build folder, so two parent_path calls
    // climb from the program file to its folder and then to the build folder, where fixtures
    // lives.
    return std::filesystem::absolute(AgentProcess::program()).parent_path().parent_path() /
           "fixtures";
}

std::filesystem::path stand_in() {
    return fixtures_folder() / (AgentProcess::under_wine() ? "anydesk.exe" : "anydesk");
}

/// The Unix path of a "C:\..." path inside the prefix.
std::filesystem::path on_drive_c(std::string windows_path) {
    if (windows_path.size() < 3 || windows_path.compare(0, 3, "C:\\") != 0) {
        throw std::runtime_error("not on drive C: " + windows_path);
    }
    std::string relative = windows_path.substr(3);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return wine_prefix() / "drive_c" / relative;
}

/// The value Wine gives a Windows program for an environment variable, as a Unix path.
std::filesystem::path wine_folder(const std::string& variable) {
    // cmd expands the variable the way a Windows program sees it, and WINEDEBUG=-all with
    // 2>/dev/null keeps Wine's own messages out of the captured text, so only the value is read.
    const std::string command = "WINEDEBUG=-all wine cmd /c echo %" + variable + "% 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    // The trailing CR and LF that cmd adds were stripped above; without that step the last folder
    // name would end in "\r".
    return on_drive_c(output);
}

/// A path as a Windows program under Wine names it (drive Z: is the Unix root).
std::string as_program_sees_it(const std::filesystem::path& path) {
    return AgentProcess::under_wine() ? "Z:" + path.string() : path.string();
}

/// True while a stand-in (any process whose command line names AnyDesk.exe) runs.
bool stand_in_running() {
    // The match is on each process's command line rather than its process name, so a program run
    // under Wine is found through the exe path in its arguments.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string cmdline =
            read_bytes(std::filesystem::path("/proc") / entry->d_name / "cmdline");
        if (cmdline.find("AnyDesk.exe") != std::string::npos) return true;
    }
    return false;
}

void wait_for_stand_ins_to_end() {
    const auto deadline = Clock::now() + 30s;
    while (stand_in_running() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
}

class LauncherE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        wait_until_port_free();
        wait_for_stand_ins_to_end();
        // Under Wine the copy and ID file sit in the prefix's own TEMP and APPDATA. On Linux they
        // sit inside the test folder, and start_agent hands those folders to the agent.
        if (AgentProcess::under_wine()) {
            temp_copy_ = wine_folder("TEMP") / "AnyDesk.exe";
            id_file_ = wine_folder("APPDATA") / "AnyDesk" / "system.conf";
        } else {
            temp_copy_ = folder_.path() / "temp" / "AnyDesk.exe";
            id_file_ = folder_.path() / "appdata" / "AnyDesk" / "system.conf";
        }
        // Both Program Files locations are listed with the x86 one first; the first test expects
        // that copy to be started when both exist.
        installed_ = {on_drive_c("C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe"),
                      on_drive_c("C:\\Program Files\\AnyDesk\\AnyDesk.exe")};
        // Cleaning before the test too means leftovers from an aborted run cannot change which
        // copy the agent finds.
        clean_up();
    }

    void TearDown() override {
        agent_.reset();
        wait_for_stand_ins_to_end();
        clean_up();
    }

    void clean_up() {
        std::error_code ignored;
        std::filesystem::remove(temp_copy_, ignored);
        std::filesystem::remove(id_file_, ignored);
        if (AgentProcess::under_wine()) {
            // Whole AnyDesk folders are removed only under Wine, because only Wine cases write
            // installed copies.
            for (const auto& copy : installed_) std::filesystem::remove_all(copy.parent_path());
        }
    }

    void serve(std::optional<std::string> body) {
        // The body is captured by value. With no body, every request gets 404, which these tests
        // use as a refused download, and server_->request_count() counts download attempts.
        server_.emplace([body](const RecordedRequest&) {
            StandInResponse response;
            if (body) {
                response.body = *body;
            } else {
                response.status = 404;
            }
            return response;
        });
    }

    void start_agent(std::map<std::string, std::string> environment = {}) {
        AgentLaunch launch;
        launch.working_directory = folder_.path();
        // The download URL points at the loopback server, so any download the agent makes is
        // served and counted there.
        launch.settings_json =
            test_settings({ORIGIN}, {{"anydesk_download_url", server_->url("/AnyDesk.exe")}});
        launch.environment = std::move(environment);
        launch.environment.try_emplace("NURVO_FAKE_ANYDESK_RECORD", as_program_sees_it(record_));
        // Under Wine these variables would be ignored in favour of the registry. On Linux, APPDATA
        // is the grandparent of id_file_ (appdata/AnyDesk/system.conf).
        if (!AgentProcess::under_wine()) {
            launch.environment["TEMP"] = temp_copy_.parent_path().string();
            launch.environment["APPDATA"] = id_file_.parent_path().parent_path().string();
        }
        agent_.emplace(launch);
        ASSERT_TRUE(agent_->wait_until_serving()) << agent_->output();
    }

    RawResponse post_launch() {
        // took_ times only this POST round trip, and the timing expectations use it. The 120 s
        // client limit exceeds every bound the tests check.
        const auto started = Clock::now();
        RawResponse response =
            send_request(8000, "POST", "/api/launch-ultraviewer", {{"Origin", ORIGIN}}, {}, 120s);
        took_ = Clock::now() - started;
        return response;
    }

    /// The paths the stand-in was started as, one a line.
    std::string starts() const { return read_bytes(record_); }

    TempFolder folder_{"nurvo_launcher_e2e"};
    // This must be declared after folder_, because it is initialized from folder_.path() and
    // members initialize in declaration order.
    std::filesystem::path record_ = folder_.path() / "started.txt";
    std::filesystem::path temp_copy_;
    std::filesystem::path id_file_;
    std::vector<std::filesystem::path> installed_;
    std::optional<LoopbackHttpServer> server_;
    std::optional<AgentProcess> agent_;
    Clock::duration took_{};
};

// Cases for one program only, left out for the other by e2e_main.cpp.
class LauncherE2EUnderWine : public LauncherE2E {};
class LauncherE2EUnderTrustedRoot : public LauncherE2E {};
class LauncherE2EOnLinux : public LauncherE2E {};

// Both installed copies exist, and the expected record shows only the x86 one is started. A
// lifetime of 8000 ms keeps it running through the second request.
TEST_F(LauncherE2EUnderWine, InstalledCopyIsStartedAndItsIdAnsweredEarly) {
    for (const auto& copy : installed_) write_bytes(copy, read_bytes(stand_in()));
    serve(std::nullopt);
    start_agent({{"NURVO_FAKE_ANYDESK_LIFE_MS", "8000"}});

    auto response = post_launch();
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"status":"success","message":"AnyDesk launched successfully.",)"
                             R"("anydesk_id":"123456789"})");
    EXPECT_EQ(response.header("access-control-allow-origin"), ORIGIN);
    EXPECT_LT(took_, 5s) << "the answer waits for the read that finds the ID, no longer";
    EXPECT_EQ(starts(), "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\n");
    // No download happens, because an installed copy was used.
    EXPECT_EQ(server_->request_count(), 0u);

    // The stand-in still runs: the next click only reports it.
    response = post_launch();
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(Json::parse(response.body),
              Json({{"status", "success"}, {"message", RUNNING}, {"anydesk_id", "123456789"}}));
    EXPECT_EQ(starts(), "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe\n");
}

TEST_F(LauncherE2EUnderWine, WithoutAnIdTheWaitEndsAfterFifteenReads) {
    write_bytes(installed_[1], read_bytes(stand_in()));
    serve(std::nullopt);
    start_agent({{"NURVO_FAKE_ANYDESK_LINE", "none"}, {"NURVO_FAKE_ANYDESK_LIFE_MS", "1000"}});

    const auto response = post_launch();
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(Json::parse(response.body),
              Json({{"status", "success"}, {"message", LAUNCHED}, {"anydesk_id", nullptr}}));
    EXPECT_GE(took_, 7400ms);
    EXPECT_LT(took_, 15s);
    EXPECT_EQ(starts(), "C:\\Program Files\\AnyDesk\\AnyDesk.exe\n");
}

TEST_F(LauncherE2EUnderWine, UnsignedTempCopyIsDeletedAndTheNextRequestDownloads) {
    const std::string unsigned_bytes = read_bytes(stand_in());
    write_bytes(temp_copy_, unsigned_bytes);
    serve(unsigned_bytes);
    start_agent();

    auto response = post_launch();
    EXPECT_EQ(response.status, 500);
    const std::string detail = Json::parse(response.body).at("detail");
    EXPECT_NE(detail.find("deleted"), std::string::npos) << detail;
    EXPECT_NE(detail.find("carries no signature"), std::string::npos) << detail;
    EXPECT_FALSE(std::filesystem::exists(temp_copy_));
    // The first request deletes the pre-placed copy without downloading.
    EXPECT_EQ(server_->request_count(), 0u);

    response = post_launch();
    EXPECT_EQ(response.status, 500);
    // With no copy left, the second request downloads once, gets the same unsigned bytes and
    // deletes them again; the absent record proves neither copy ran.
    EXPECT_EQ(server_->request_count(), 1u);
    EXPECT_NE(response.body.find("deleted"), std::string::npos) << response.body;
    EXPECT_FALSE(std::filesystem::exists(temp_copy_));
    EXPECT_FALSE(std::filesystem::exists(record_)) << "an unsigned copy was started";
}

// With nothing installed and no temp copy, one download is tried and refused. The error body is a
// fixed text, and the private-network header is sent even on this error.
TEST_F(LauncherE2EUnderWine, RefusedDownloadGivesTheFixedTextAndNoFile) {
    serve(std::nullopt);
    start_agent();
    const auto response = post_launch();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"({"detail":"Failed to download AnyDesk"})");
    EXPECT_EQ(response.header("access-control-allow-private-network"), "true");
    EXPECT_EQ(server_->request_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(temp_copy_));
}

/// A copy of the AnyDesk stand-in signed under the test root that trust_test_root.sh trusts
/// for its run (it names the folder in NURVO_SIGNED_STAND_INS), or no value when that run did
/// not make it.
std::optional<std::string> signed_under_trusted_root(const char* name) {
    // A copy is returned only under Wine, with NURVO_TEST_ROOT_TRUSTED exactly "1" and the named
    // file present in NURVO_SIGNED_STAND_INS.
    const char* trusted = std::getenv("NURVO_TEST_ROOT_TRUSTED");
    const char* folder = std::getenv("NURVO_SIGNED_STAND_INS");
    if (!AgentProcess::under_wine() || trusted == nullptr || std::string(trusted) != "1" ||
        folder == nullptr || !std::filesystem::exists(std::filesystem::path(folder) / name)) {
        return std::nullopt;
    }
    return read_bytes(std::filesystem::path(folder) / name);
}

constexpr const char* NO_SIGNED_COPY =
    "the AnyDesk stand-ins that trust_test_root.sh signs for its run under a test root it trusts "
    "(NURVO_SIGNED_STAND_INS)";

TEST_F(LauncherE2EUnderTrustedRoot, AVendorCopyWhoseCertificateIsRevokedIsDeletedUnstarted) {
    const auto revoked_bytes = signed_under_trusted_root("anydesk_revoked.exe");
    if (!revoked_bytes) return testing::skip_or_fail_when_missing(NO_SIGNED_COPY);
    serve(std::nullopt);
    start_agent();
    write_bytes(temp_copy_, *revoked_bytes);
    const auto response = post_launch();
    EXPECT_EQ(response.status, 500);
    const std::string detail = Json::parse(response.body).at("detail");
    EXPECT_NE(detail.find("has been deleted"), std::string::npos) << detail;
    EXPECT_NE(detail.find("revoked: "), std::string::npos) << detail;
    EXPECT_FALSE(std::filesystem::exists(temp_copy_));
    EXPECT_FALSE(std::filesystem::exists(record_)) << "a revoked copy was started";
}

TEST_F(LauncherE2EUnderTrustedRoot, AVendorCopyWhoseRevocationServerNeverAnswersIsKeptUnstartedInBoundedTime) {
    const auto silent_bytes = signed_under_trusted_root("anydesk_silent.exe");
    if (!silent_bytes) return testing::skip_or_fail_when_missing(NO_SIGNED_COPY);
    serve(std::nullopt);
    start_agent();
    write_bytes(temp_copy_, *silent_bytes);

    // The certificate authority's server takes the connection and never answers.
    std::atomic<bool> launch_answered{false};
    RawResponse launch;
    std::string launch_failure;
    // The launch runs on its own thread so the main thread can query another route while the
    // launch hangs on the silent server. Exceptions are caught because one escaping a std::thread
    // ends the whole test program.
    std::thread launcher([&] {
        try {
            launch = post_launch();
        } catch (const std::exception& error) {
            launch_failure = error.what();  // no answer within the client's 120 s
        }
        launch_answered = true;
    });
    // The one-second head start makes sure the launch is already in its revocation check when the
    // PC check is sent.
    std::this_thread::sleep_for(1s);
    const auto check = send_request(8000, "GET", "/api/pc-check", {{"Origin", ORIGIN}}, {}, 60s);
    // This is read before join: if the launch is still unanswered after the PC check returned, the
    // check did not wait behind it.
    const bool answered_meanwhile = !launch_answered;
    launcher.join();

    EXPECT_EQ(check.status, 200) << check.body;
    EXPECT_TRUE(answered_meanwhile) << "the PC check waited for the launch";
    // A client timeout leaves no body to parse, so the test stops here.
    ASSERT_EQ(launch_failure, "");
    EXPECT_EQ(launch.status, 500) << launch.body;
    const std::string detail = Json::parse(launch.body).at("detail");
    EXPECT_NE(detail.find("revocation could not be checked"), std::string::npos) << detail;
    EXPECT_NE(detail.find("could not reach the certificate authority's servers"),
              std::string::npos)
        << detail;
    EXPECT_NE(detail.find("network or proxy must allow them"), std::string::npos) << detail;
    EXPECT_TRUE(std::filesystem::exists(temp_copy_)) << "a copy that may be genuine was deleted";
    EXPECT_FALSE(std::filesystem::exists(record_)) << "an unchecked copy was started";
    // The revocation check's bound (15 s for all its fetches together) and a few seconds.
    EXPECT_LT(took_, 25s);
    std::printf("[ measured ] launch answered %.1f s after the request, revocation server silent\n",
                std::chrono::duration<double>(took_).count());
}

// The first request starts the pre-placed signed copy with no download. After waiting for it to
// end, the copy and ID file are removed, which forces the second request to download and start
// afresh.
TEST_F(LauncherE2EUnderTrustedRoot, VendorSignedCopiesAreStarted) {
    const auto vendor_bytes = signed_under_trusted_root("anydesk_vendor.exe");
    if (!vendor_bytes) return testing::skip_or_fail_when_missing(NO_SIGNED_COPY);
    const std::string signed_bytes = *vendor_bytes;
    serve(signed_bytes);
    start_agent({{"NURVO_FAKE_ANYDESK_LIFE_MS", "1500"}});

    write_bytes(temp_copy_, signed_bytes);
    auto response = post_launch();
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(Json::parse(response.body).at("anydesk_id"), "123456789");
    EXPECT_EQ(server_->request_count(), 0u);
    wait_for_stand_ins_to_end();

    std::filesystem::remove(temp_copy_);
    std::filesystem::remove(id_file_);
    response = post_launch();
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(Json::parse(response.body).at("message"), LAUNCHED);
    EXPECT_EQ(server_->request_count(), 1u);
    // The downloaded file must equal the served bytes exactly, and the two record lines show one
    // start for each request.
    EXPECT_EQ(read_bytes(temp_copy_), signed_bytes);
    const std::string started = starts();
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 2) << started;
}

// On Linux the agent has no signature verifier, so the first request fails before any download and
// leaves no temp copy.
TEST_F(LauncherE2EOnLinux, ARunningCopyIsReportedAndNothingIsDownloaded) {
    serve(read_bytes(stand_in()));
    start_agent();

    auto response = post_launch();
    EXPECT_EQ(response.status, 500);
    const std::string detail = Json::parse(response.body).at("detail");
    EXPECT_NE(detail.find("no code-signature verifier"), std::string::npos) << detail;
    EXPECT_EQ(server_->request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(temp_copy_));

    // A running program named AnyDesk.exe is reported with the ID it wrote.
    const auto copy = folder_.path() / "AnyDesk.exe";
    std::filesystem::copy_file(stand_in(), copy);
    const std::string command = "APPDATA='" + id_file_.parent_path().parent_path().string() +
                                "' NURVO_FAKE_ANYDESK_LIFE_MS=4000 '" + copy.string() + "' &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The request waits up to 10 s for the ID file, so the agent finds an ID to report. The 4000
    // ms lifetime then lets TearDown's wait end it.
    const auto deadline = Clock::now() + 10s;
    while (!std::filesystem::exists(id_file_) && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    response = post_launch();
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(Json::parse(response.body),
              Json({{"status", "success"}, {"message", RUNNING}, {"anydesk_id", "123456789"}}));
    EXPECT_EQ(server_->request_count(), 0u);
}

}  // namespace
}  // namespace nurvo::testing
