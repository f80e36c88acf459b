#pragma once
// The judgement over what Windows found out about a file's Authenticode signature, kept free
// of calls so that each outcome can be tested from the numbers alone (Win32 side only).
#include <optional>
#include <string>
#include <string_view>

namespace nurvo::platform {

struct SignatureFindings {
    long trust_status = 0;           // WinVerifyTrust's answer
    bool chain_built = false;        // the signer's chain, built with revocation checked
    unsigned long chain_errors = 0;  // that chain's CERT_TRUST_* error bits
    std::string signer;              // common name of the signing (leaf) certificate's subject
};

struct SignatureRefusal {
    std::string reason;  // begins with the kind: "not signed", "revoked", "untrusted", ...
    long code;           // the HRESULT that stands for it
};

/// Why the file must not be started, or no value when it may: Windows trusts the signature,
/// the signer's chain leads to a trusted root with no certificate revoked (revocation could be
/// checked), and the signer is `publisher`. `system_text` is Windows' own text for
/// `trust_status`, used for answers that have no plain words here.
std::optional<SignatureRefusal> judge_signature(const SignatureFindings& findings,
                                                std::string_view publisher,
                                                std::string_view system_text);

}  // namespace nurvo::platform
