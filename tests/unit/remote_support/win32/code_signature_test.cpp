#include "platform/code_signature.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <string>

#include "../stand_in.h"
#include "platform/files.h"
#include "platform/system_error_text.h"
#include "signed_stand_ins.h"
#include "support/missing_prerequisite.h"
#include "support/remote_support.h"
#include "support/temp_folder.h"

#include "platform/windows_headers.h"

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

/// True when the file can be opened for writing, or deleted, as another program would try.
bool can_write(const std::filesystem::path& file) {
    std::FILE* stream = _wfopen(file.c_str(), L"r+b");
    if (stream == nullptr) return false;
    std::fclose(stream);
    return true;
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
        // The accepted file stays as it was checked while its hold lasts: nobody can write,
        // replace or delete it, though it can still be read (and so started).
        testing::TempFolder folder("nurvo_signature_hold");
        const auto copy = folder.path() / "AnyDesk.exe";
        std::filesystem::copy_file(testing::signed_stand_in("anydesk_vendor.exe"), copy);
        platform::FileHold hold = platform::verify_code_signature(copy, support::ANYDESK_PUBLISHER);
        EXPECT_FALSE(can_write(copy));
        EXPECT_FALSE(DeleteFileW(copy.c_str()));
        EXPECT_FALSE(MoveFileExW((folder.path() / "other.exe").c_str(), copy.c_str(),
                                 MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(platform::read_file(copy).size(), std::filesystem::file_size(copy));
        hold.reset();
        EXPECT_TRUE(can_write(copy));
        EXPECT_TRUE(DeleteFileW(copy.c_str()));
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
    // Revocation that could not be checked is a refusal of its own kind, which the launcher
    // answers without deleting the copy; every other refusal is not. (Not the revoked copy
    // again: Wine 8 reads its own cached "revoked" verdict back as "not revoked".)
    for (const char* name : {"anydesk_tampered.exe", "anydesk_other.exe", "anydesk_untrusted.exe"}) {
        try {
            platform::verify_code_signature(testing::signed_stand_in(name),
                                            support::ANYDESK_PUBLISHER);
            ADD_FAILURE() << name << " accepted";
        } catch (const platform::RevocationUnchecked& error) {
            ADD_FAILURE() << name << " taken for an unchecked revocation: " << error.what();
        } catch (const platform::SystemError&) {
        }
    }
    if (trusted) {
        EXPECT_THROW(platform::verify_code_signature(
                         testing::signed_stand_in("anydesk_unchecked.exe"), support::ANYDESK_PUBLISHER),
                     platform::RevocationUnchecked);
    }
}

}  // namespace
}  // namespace nurvo
