// The launcher with the real steps of this system, in a TEMP folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>

#include "../stand_in.h"
#include "platform/files.h"
#include "platform/process_list.h"
#include "platform/utf8_path.h"
#include "signed_stand_ins.h"
#include "support/env_override.h"
#include "support/loopback_http_server.h"
#include "support/missing_prerequisite.h"
#include "support/remote_support.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

using namespace std::chrono_literals;

class LaunchOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto installed :
             {support::ANYDESK_PROGRAM_FILES_X86, support::ANYDESK_PROGRAM_FILES}) {
            ASSERT_FALSE(platform::path_exists(platform::path_from_utf8(installed)))
                << installed << " is installed here";
        }
        ASSERT_FALSE(support::is_anydesk_running(platform::list_process_names()));
    }

    void TearDown() override {
        // A stand-in started by a test must be gone before the next one looks.
        EXPECT_TRUE(testing::wait_until(
            [] { return !support::is_anydesk_running(platform::list_process_names()); }));
    }

    /// Serves `body` (or a 404 when there is none) as the AnyDesk download.
    void serve(std::optional<std::string> body) {
        server_.emplace([body](const testing::RecordedRequest&) {
            testing::StandInResponse response;
            if (body) {
                response.body = *body;
            } else {
                response.status = 404;
                response.body = "not here";
            }
            return response;
        });
    }

    http_api::Answer launch() {
        return support::launch_ultraviewer(
            support::make_launcher_settings(server_->url("/AnyDesk.exe")));
    }

    bool started() const { return platform::path_exists(record_); }

    testing::TempFolder folder_{"nurvo_launch_windows"};
    testing::EnvironmentOverride temp_{"TEMP", platform::path_to_utf8(folder_.path())};
    testing::EnvironmentOverride appdata_{"APPDATA", platform::path_to_utf8(folder_.path())};
    std::filesystem::path record_ = folder_.path() / "started.txt";
    testing::EnvironmentOverride record_env_{"NURVO_FAKE_ANYDESK_RECORD",
                                             platform::path_to_utf8(record_)};
    testing::EnvironmentOverride life_{"NURVO_FAKE_ANYDESK_LIFE_MS", "1500"};
    std::filesystem::path temp_copy_ = folder_.path() / "AnyDesk.exe";
    std::optional<testing::LoopbackHttpServer> server_;
};

TEST_F(LaunchOnWindows, UnsignedCopiesAreDeletedAndNeverStarted) {
    serve(platform::read_file(testing::anydesk_stand_in()));
    testing::copy_stand_in_as_anydesk(folder_.path());

    auto answer = launch();
    EXPECT_EQ(answer.status, 500u);
    const std::string left_over = answer.body.at("detail");
    EXPECT_NE(left_over.find("deleted"), std::string::npos) << left_over;
    EXPECT_NE(left_over.find("carries no signature"), std::string::npos) << left_over;
    EXPECT_FALSE(platform::path_exists(temp_copy_));
    EXPECT_EQ(server_->request_count(), 0u);

    answer = launch();  // nothing left in TEMP: this one downloads
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(server_->request_count(), 1u);
    EXPECT_NE(answer.body.at("detail").get<std::string>().find("deleted"), std::string::npos);
    EXPECT_FALSE(platform::path_exists(temp_copy_));
    EXPECT_FALSE(started());
}

TEST_F(LaunchOnWindows, RefusedDownloadWritesNoFile) {
    serve(std::nullopt);
    const auto answer = launch();
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body.dump(), R"({"detail":"Failed to download AnyDesk"})");
    EXPECT_FALSE(platform::path_exists(temp_copy_));
    EXPECT_EQ(server_->request_count(), 1u);
}

// Runs only where the tests' root is trusted (suites named *UnderTrustedRoot are left out of
// the ordinary run).
class LaunchOnWindowsUnderTrustedRoot : public LaunchOnWindows {};

TEST_F(LaunchOnWindowsUnderTrustedRoot, VendorSignedCopiesAreStarted) {
    if (!testing::have_signed_stand_ins()) {
        return testing::skip_or_fail_when_missing(testing::NO_SIGNED_STAND_INS);
    }
    if (!testing::test_root_trusted()) {
        return testing::skip_or_fail_when_missing(testing::NO_TRUSTED_TEST_ROOT);
    }
    const std::string signed_bytes =
        platform::read_file(testing::signed_stand_in("anydesk_vendor.exe"));
    const std::string launched =
        R"({"status":"success","message":"AnyDesk launched successfully.",)"
        R"("anydesk_id":"123456789"})";
    serve(signed_bytes);

    // One left in TEMP earlier: started as it is.
    platform::write_file(temp_copy_, signed_bytes);
    auto answer = launch();
    EXPECT_EQ(answer.body.dump(), launched);
    EXPECT_EQ(server_->request_count(), 0u);
    EXPECT_EQ(platform::read_file(record_), platform::path_to_utf8(temp_copy_) + "\n");
    EXPECT_TRUE(testing::wait_until(
        [] { return !support::is_anydesk_running(platform::list_process_names()); }));

    // None anywhere: downloaded, then started.
    platform::delete_file(temp_copy_);
    platform::delete_file(folder_.path() / "AnyDesk" / "system.conf");
    answer = launch();
    EXPECT_EQ(answer.body.dump(), launched);
    EXPECT_EQ(server_->request_count(), 1u);
    EXPECT_EQ(platform::read_file(temp_copy_), signed_bytes);
}

}  // namespace
}  // namespace nurvo
