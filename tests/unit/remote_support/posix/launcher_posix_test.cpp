/*
 * On systems without a code-signature verifier, checks that verification always refuses with a
 * SystemError naming the missing verifier. It also checks that a launcher built by
 * make_launcher_settings refuses before any network or file action. A loopback HTTP server counts
 * requests to show that nothing is downloaded. TEMP points at a temporary folder so that a copy
 * placed there can be checked to stay unchanged.
 */
#include <gtest/gtest.h>

#include "platform/code_signature.h"
#include "platform/files.h"
#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "support/env_override.h"
#include "support/loopback_http_server.h"
#include "support/remote_support.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

TEST(CodeSignatureOnPosix, NoFileIsEverAccepted) {
    testing::TempFolder folder("nurvo_signature");
    const auto file = folder.path() / "AnyDesk.exe";
    // The two bytes only make the file exist; with no verifier, its content never matters.
    platform::write_file(file, "MZ");
    EXPECT_FALSE(platform::has_code_signature_verifier());
    try {
        platform::verify_code_signature(file, support::ANYDESK_PUBLISHER);
        FAIL() << "accepted";
    } catch (const platform::SystemError& error) {
        EXPECT_NE(std::string(error.what()).find("no code-signature verifier on this system"),
                  std::string::npos)
            << error.what();
    }
}

TEST(LaunchOnPosix, RefusesWithoutDownloadingOrTouchingTheTempCopy) {
    testing::TempFolder folder("nurvo_launch_posix");
    testing::EnvironmentOverride temp("TEMP", platform::path_to_utf8(folder.path()));
    testing::LoopbackHttpServer server(
        [](const testing::RecordedRequest&) { return testing::StandInResponse::sized_body(100); });

    // First call: no copy exists in TEMP, and the answer is still a 500 whose only field is the
    // detail.
    const auto settings = support::make_launcher_settings(server.url("/AnyDesk.exe"));
    auto answer = support::launch_ultraviewer(settings);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body.size(), 1u);
    EXPECT_NE(answer.body.at("detail").get<std::string>().find("no code-signature verifier"),
              std::string::npos)
        << answer.body.dump();

    const auto copy = folder.path() / "AnyDesk.exe";
    // Second call: a copy now exists. It must be neither deleted nor overwritten by a download.
    platform::write_file(copy, "left from before");
    answer = support::launch_ultraviewer(settings);
    EXPECT_EQ(answer.status, 500u);
    // Counts requests from both calls.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(platform::read_file(copy), "left from before");
}

}  // namespace
}  // namespace nurvo
