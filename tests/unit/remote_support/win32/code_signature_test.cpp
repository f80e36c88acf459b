#include "platform/code_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../stand_in.h"
#include "platform/files.h"
#include "platform/system_error_text.h"
#include "signed_stand_ins.h"
#include "support/missing_prerequisite.h"
#include "support/remote_support.h"
#include "support/temp_folder.h"

namespace nurvo {
namespace {

/// The refusal text, or no value when the file is accepted.
std::optional<std::string> refusal(const std::filesystem::path& file) {
    try {
        platform::verify_code_signature(file, support::ANYDESK_PUBLISHER);
        return std::nullopt;
    } catch (const platform::SystemError& error) {
        return error.what();
    }
}

TEST(CodeSignature, RefusesFilesWithoutAValidSignature) {
    EXPECT_TRUE(platform::has_code_signature_verifier());
    testing::TempFolder folder("nurvo_signature");
    const auto unsigned_copy = testing::copy_stand_in_as_anydesk(folder.path());
    const auto damaged = folder.path() / "damaged.exe";
    platform::write_file(damaged, "MZ this is not a program");
    const std::filesystem::path cases[] = {unsigned_copy, damaged, folder.path() / "missing.exe"};
    for (const auto& file : cases) {
        const auto text = refusal(file);
        ASSERT_TRUE(text.has_value()) << file.string() << " accepted";
        EXPECT_EQ(text->find("WinVerifyTrust(" + file.string() + "): "), 0u) << *text;
    }
    EXPECT_NE(refusal(unsigned_copy)->find("not signed: the file carries no signature"),
              std::string::npos);
}

TEST(CodeSignature, AcceptsOnlyTheVendorUnderATrustedRoot) {
    if (!testing::have_signed_stand_ins()) {
        return testing::skip_or_fail_when_missing(testing::NO_SIGNED_STAND_INS);
    }
    const bool trusted = testing::test_root_trusted();
    const auto vendor = refusal(testing::signed_stand_in("anydesk_vendor.exe"));
    if (trusted) {
        EXPECT_EQ(vendor, std::nullopt);
    } else {
        // The vendor's name under a root this PC does not trust counts for nothing.
        ASSERT_TRUE(vendor.has_value());
        EXPECT_NE(vendor->find("trusted root"), std::string::npos) << *vendor;
    }
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"anydesk_other.exe",
         trusted ? R"(signed by "Other Software GmbH", not by "AnyDesk Software GmbH")"
                 : "trusted root"},
        {"anydesk_untrusted.exe", "trusted root"},
        {"anydesk_tampered.exe", "does not match its signature"},
        // The vendor's name on a certificate its authority has revoked, as after a theft.
        {"anydesk_revoked.exe", trusted ? "revoked: " : "trusted root"},
        {"anydesk_unchecked.exe", trusted ? "revocation could not be checked: " : "trusted root"},
    };
    for (const auto& c : cases) {
        const auto text = refusal(testing::signed_stand_in(c.name));
        ASSERT_TRUE(text.has_value()) << c.name << " accepted";
        EXPECT_NE(text->find(c.reason), std::string::npos) << c.name << ": " << *text;
    }
}

}  // namespace
}  // namespace nurvo
