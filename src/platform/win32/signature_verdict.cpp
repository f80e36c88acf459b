/*
 * Turns what Windows found about a file's Authenticode signature into a refusal, with a reason and
 * an HRESULT, or into no value when the file may start. judge_signature checks in a fixed order.
 * WinVerifyTrust's status comes first and is mapped by refusal_for_status. The chain's error bits
 * follow, then the signer's name. The small builders let a status and a chain bit of the same kind
 * give the same text and code.
 */
#include "platform/win32/signature_verdict.h"

#include "platform/windows_headers.h"

#include <wincrypt.h>
#include <wintrust.h>

namespace nurvo::platform {
namespace {

// Any of these bits means the chain is broken, cyclic or does not end at a trusted root.
constexpr DWORD UNTRUSTED_CHAIN = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                  CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
// A chain engine that could not reach a revocation list says so in either bit (Windows sets
// both; Wine only the second when the list's server cannot be reached).
constexpr DWORD REVOCATION_UNKNOWN =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

SignatureRefusal not_signed() {
    return {"not signed: the file carries no signature", static_cast<long>(TRUST_E_NOSIGNATURE)};
}
SignatureRefusal revoked() {
    return {
        "revoked: the signing certificate, or one that vouches for it, has been revoked by "
        "its certificate authority",
        static_cast<long>(CERT_E_REVOKED)};
}
SignatureRefusal revocation_unchecked() {
    return {
        "revocation could not be checked: the certificate authority's revocation list "
        "could not be fetched (CERT_E_REVOCATION_FAILURE)",
        static_cast<long>(CERT_E_REVOCATION_FAILURE)};
}
SignatureRefusal untrusted() {
    return {"untrusted: the signature does not lead to a trusted root certificate",
            static_cast<long>(CERT_E_UNTRUSTEDROOT)};
}
SignatureRefusal distrusted() {
    return {"untrusted: the signing certificate is explicitly distrusted",
            static_cast<long>(TRUST_E_EXPLICIT_DISTRUST)};
}

// Related statuses share one refusal that carries the kind's own code, not the status passed in;
// for example, CRYPT_E_REVOKED yields CERT_E_REVOKED. Statuses without their own words keep their
// code and take Windows' text.
SignatureRefusal refusal_for_status(long status, std::string_view system_text) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
            return not_signed();
        case TRUST_E_BAD_DIGEST:
            return {"damaged: the file does not match its signature (damaged or altered)", status};
        case CERT_E_REVOKED:
        case CRYPT_E_REVOKED:
            return revoked();
        case CERT_E_REVOCATION_FAILURE:
        case CRYPT_E_REVOCATION_OFFLINE:
        case CRYPT_E_NO_REVOCATION_CHECK:
            return revocation_unchecked();
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
        case CERT_E_UNTRUSTEDTESTROOT:
            return untrusted();
        case TRUST_E_EXPLICIT_DISTRUST:
            return distrusted();
        case CERT_E_EXPIRED:
            return {"expired: the signing certificate has expired", status};
        case CRYPT_E_FILE_ERROR:
            return {"unreadable: the file cannot be read", status};
        default:
            return {"refused by Windows: " + std::string(system_text), status};
    }
}

}  // namespace

std::optional<SignatureRefusal> judge_signature(const SignatureFindings& findings,
                                                std::string_view publisher,
                                                std::string_view system_text) {
    // Any nonzero status decides the verdict before the chain is looked at.
    if (findings.trust_status != 0) return refusal_for_status(findings.trust_status, system_text);
    // WinVerifyTrust already refuses such chains on Windows; Wine's accepts them, so the
    // verdict rests on the chain built with revocation checked as well.
    if (!findings.chain_built || (findings.chain_errors & UNTRUSTED_CHAIN) != 0) {
        return untrusted();
    }
    // Checked after the untrusted bits, so a chain that is both untrusted and distrusted is
    // reported as untrusted.
    if ((findings.chain_errors & CERT_TRUST_IS_EXPLICIT_DISTRUST) != 0) return distrusted();
    if ((findings.chain_errors & CERT_TRUST_IS_REVOKED) != 0) return revoked();
    // Checked after revoked, so a certificate known to be revoked is never reported as merely
    // unchecked.
    if ((findings.chain_errors & REVOCATION_UNKNOWN) != 0) return revocation_unchecked();
    // An exact, case-sensitive match of the leaf's common name.
    if (findings.signer != publisher) {
        return SignatureRefusal{"wrong signer: signed by \"" + findings.signer + "\", not by \"" +
                                    std::string(publisher) + "\"",
                                static_cast<long>(TRUST_E_SUBJECT_NOT_TRUSTED)};
    }
    return std::nullopt;
}

}  // namespace nurvo::platform
