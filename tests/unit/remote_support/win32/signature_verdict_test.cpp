#include "platform/win32/signature_verdict.h"

#include <gtest/gtest.h>

#include "platform/windows_headers.h"

#include <wincrypt.h>
#include <wintrust.h>

namespace nurvo::platform {
namespace {

constexpr std::string_view VENDOR = "AnyDesk Software GmbH";

SignatureFindings trusted_chain(unsigned long errors = 0,
                                std::string signer = "AnyDesk Software GmbH") {
    return {0, true, errors, std::move(signer)};
}

SignatureFindings windows_says(HRESULT status) { return {static_cast<long>(status), false, 0, ""}; }

TEST(SignatureVerdict, EachFindingGivesItsReason) {
    const struct {
        const char* name;
        SignatureFindings findings;
        std::string reason_start;  // empty: accepted
        HRESULT code;
    } cases[] = {
        {"vendor, chain clean", trusted_chain(), "", S_OK},
        // Time-validity and information bits are WinVerifyTrust's to weigh (a time-stamped
        // signature outlives its certificate); only trust and revocation count here.
        {"vendor, chain expired", trusted_chain(CERT_TRUST_IS_NOT_TIME_VALID), "", S_OK},
        {"no signature", windows_says(TRUST_E_NOSIGNATURE), "not signed: ", TRUST_E_NOSIGNATURE},
        {"unknown form", windows_says(TRUST_E_SUBJECT_FORM_UNKNOWN),
         "not signed: ", TRUST_E_NOSIGNATURE},
        {"altered", windows_says(TRUST_E_BAD_DIGEST), "damaged: ", TRUST_E_BAD_DIGEST},
        {"Windows: revoked", windows_says(CERT_E_REVOKED), "revoked: ", CERT_E_REVOKED},
        {"Windows: list revoked", windows_says(CRYPT_E_REVOKED), "revoked: ", CERT_E_REVOKED},
        {"Windows: revocation failure", windows_says(CERT_E_REVOCATION_FAILURE),
         "revocation could not be checked: ", CERT_E_REVOCATION_FAILURE},
        {"Windows: revocation offline", windows_says(CRYPT_E_REVOCATION_OFFLINE),
         "revocation could not be checked: ", CERT_E_REVOCATION_FAILURE},
        {"Windows: untrusted root", windows_says(CERT_E_UNTRUSTEDROOT),
         "untrusted: ", CERT_E_UNTRUSTEDROOT},
        {"Windows: broken chain", windows_says(CERT_E_CHAINING),
         "untrusted: ", CERT_E_UNTRUSTEDROOT},
        {"Windows: distrusted", windows_says(TRUST_E_EXPLICIT_DISTRUST),
         "untrusted: ", TRUST_E_EXPLICIT_DISTRUST},
        {"Windows: expired", windows_says(CERT_E_EXPIRED), "expired: ", CERT_E_EXPIRED},
        {"Windows: other", windows_says(TRUST_E_SYSTEM_ERROR), "refused by Windows: the text",
         TRUST_E_SYSTEM_ERROR},
        {"no chain built",
         {0, false, 0, "AnyDesk Software GmbH"},
         "untrusted: ",
         CERT_E_UNTRUSTEDROOT},
        {"chain: untrusted root", trusted_chain(CERT_TRUST_IS_UNTRUSTED_ROOT),
         "untrusted: ", CERT_E_UNTRUSTEDROOT},
        {"chain: partial", trusted_chain(CERT_TRUST_IS_PARTIAL_CHAIN),
         "untrusted: ", CERT_E_UNTRUSTEDROOT},
        {"chain: distrusted", trusted_chain(CERT_TRUST_IS_EXPLICIT_DISTRUST),
         "untrusted: ", TRUST_E_EXPLICIT_DISTRUST},
        {"chain: revoked", trusted_chain(CERT_TRUST_IS_REVOKED), "revoked: ", CERT_E_REVOKED},
        // An untrusted chain is refused as such, whatever its revocation lists say.
        {"chain: revoked under an untrusted root",
         trusted_chain(CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_UNTRUSTED_ROOT),
         "untrusted: ", CERT_E_UNTRUSTEDROOT},
        {"chain: revocation unknown",
         trusted_chain(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION),
         "revocation could not be checked: ", CERT_E_REVOCATION_FAILURE},
        {"chain: list unreachable", trusted_chain(CERT_TRUST_IS_OFFLINE_REVOCATION),
         "revocation could not be checked: ", CERT_E_REVOCATION_FAILURE},
        {"chain: revoked beats unreachable",
         trusted_chain(CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_OFFLINE_REVOCATION),
         "revoked: ", CERT_E_REVOKED},
        {"other signer", trusted_chain(0, "Other Software GmbH"),
         "wrong signer: signed by \"Other Software GmbH\", not by \"AnyDesk Software GmbH\"",
         TRUST_E_SUBJECT_NOT_TRUSTED},
        {"name differing in case", trusted_chain(0, "anydesk software gmbh"),
         "wrong signer: ", TRUST_E_SUBJECT_NOT_TRUSTED},
        // The name counts only once the chain is trusted and not revoked.
        {"other signer, revoked", trusted_chain(CERT_TRUST_IS_REVOKED, "Other Software GmbH"),
         "revoked: ", CERT_E_REVOKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = judge_signature(c.findings, VENDOR, "the text");
        if (c.reason_start.empty()) {
            EXPECT_FALSE(refusal.has_value()) << refusal->reason;
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->reason.rfind(c.reason_start, 0), 0u) << refusal->reason;
        EXPECT_EQ(refusal->code, static_cast<long>(c.code));
    }
}

}  // namespace
}  // namespace nurvo::platform
