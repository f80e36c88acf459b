#include "platform/code_signature.h"

#include <memory>
#include <string>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace nurvo::platform {
namespace {

/// Plain words for the answers a downloaded program most often gets; the system's own text
/// for the rest.
std::string describe_trust_status(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
            return "the file carries no signature";
        case TRUST_E_BAD_DIGEST:
            return "the file does not match its signature (damaged or altered)";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            return "the signature does not lead to a trusted root certificate";
        case CERT_E_EXPIRED:
            return "the signing certificate has expired";
        case TRUST_E_EXPLICIT_DISTRUST:
            return "the signing certificate is explicitly distrusted";
        case CRYPT_E_FILE_ERROR:
            return "the file cannot be read";
        default:
            return describe_last_error(static_cast<unsigned long>(status));
    }
}

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& reason, long code) {
    throw SystemError(format_system_error("WinVerifyTrust", path_to_utf8(file), reason, code));
}

/// The state that a verifying WinVerifyTrust call leaves behind; released by a second call
/// with WTD_STATEACTION_CLOSE, also when the check leaves by an exception.
struct TrustStateCloser {
    WINTRUST_DATA* data;
    ~TrustStateCloser() {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        data->dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data);
    }
};

/// Refuses the file unless its signer's chain ends in a trusted root and the signing (leaf)
/// certificate's subject, by its simple display name (the common name, as Windows shows the
/// signer), is exactly `publisher`.
void check_signer(HANDLE state, const std::filesystem::path& file, std::string_view publisher) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer =
        provider == nullptr ? nullptr : WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
        refuse(file, "the signing certificate cannot be read", 0);
    }
    // WinVerifyTrust already refuses such chains on Windows; Wine's does not, so the chain it
    // built is asked once more for the faults that no accepted signature may have.
    constexpr DWORD UNTRUSTED_CHAIN = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                      CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                                      CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_EXPLICIT_DISTRUST;
    if (signer->pChainContext == nullptr ||
        (signer->pChainContext->TrustStatus.dwErrorStatus & UNTRUSTED_CHAIN) != 0) {
        refuse(file, describe_trust_status(CERT_E_UNTRUSTEDROOT),
               static_cast<long>(CERT_E_UNTRUSTEDROOT));
    }

    const PCCERT_CONTEXT leaf = signer->pasCertChain[0].pCert;
    const DWORD length =
        CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::wstring wide_name(length, L'\0');
    CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, wide_name.data(), length);
    while (!wide_name.empty() && wide_name.back() == L'\0') wide_name.pop_back();
    const std::string name = wide_to_utf8(wide_name);
    if (name != publisher) {
        refuse(file, "signed by \"" + name + "\", not by \"" + std::string(publisher) + "\"",
               static_cast<long>(TRUST_E_SUBJECT_NOT_TRUSTED));
    }
}

}  // namespace

bool has_code_signature_verifier() { return true; }

void verify_code_signature(const std::filesystem::path& file, std::string_view publisher) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = file.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation lists would have to be fetched from the certificate authorities' servers;
    // the check stays with what this PC already knows and never waits on the network.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    TrustStateCloser closer{&data};
    if (status != ERROR_SUCCESS) refuse(file, describe_trust_status(status), status);

    check_signer(data.hWVTStateData, file, publisher);
}

}  // namespace nurvo::platform
