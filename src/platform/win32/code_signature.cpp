#include "platform/code_signature.h"

#include <cstddef>
#include <memory>
#include <string>

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"
#include "platform/win32/signature_verdict.h"
#include "platform/win32/wide_text.h"

// CERT_CHAIN_PARA's time limit for fetching is declared only with this.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "platform/windows_headers.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace nurvo::platform {
namespace {

// The most the chain engine spends fetching revocation lists for the signer's chain, all
// fetches together: a certificate authority's server that does not answer delays the launch
// by this much and then counts as "revocation could not be checked".
constexpr DWORD REVOCATION_FETCH_LIMIT_MS = 15000;

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& reason, long code) {
    const std::string text = format_system_error("WinVerifyTrust", path_to_utf8(file), reason, code);
    if (code == static_cast<long>(CERT_E_REVOCATION_FAILURE)) throw RevocationUnchecked(text);
    throw SystemError(text);
}

struct HandleCloser {
    void operator()(void* handle) const noexcept { CloseHandle(handle); }
};

/// The file opened for reading, with sharing that lets others read it but neither write nor
/// delete it while it stays open.
FileHold hold_for_reading(const std::filesystem::path& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        refuse(file, "unreadable: the file cannot be read (CreateFileW: " +
                         describe_last_error(error) + ")",
               static_cast<long>(CRYPT_E_FILE_ERROR));
    }
    return FileHold(handle, HandleCloser{});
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

struct StoreCloser {
    void operator()(HCERTSTORE store) const noexcept { CertCloseStore(store, 0); }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;

struct ChainFreer {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const noexcept { CertFreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

/// The common name of the certificate's subject, empty when it has none; never another
/// attribute in its place.
std::string common_name(PCCERT_CONTEXT certificate) {
    void* attribute = const_cast<char*>(szOID_COMMON_NAME);
    const DWORD length =
        CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, attribute, nullptr, 0);
    std::wstring wide_name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, attribute, wide_name.data(), length);
    while (!wide_name.empty() && wide_name.back() == L'\0') wide_name.pop_back();
    return wide_to_utf8(wide_name);
}

/// The signer's chain built with revocation checked for every certificate but the root, the
/// one revocation check of the file, with a bound on all its fetches together; the
/// certificates the signature carries help build it. Error bits of the chain, or no value when
/// none could be built.
std::optional<unsigned long> revocation_checked_chain_errors(PCCERT_CONTEXT leaf,
                                                             HCRYPTMSG message) {
    UniqueStore carried(
        CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, message));
    CERT_CHAIN_PARA parameters{};
    // The fields up to the cache time, no further: Windows reads every field the size
    // covers, and Wine reads the time limit only from a structure of exactly this size.
    parameters.cbSize = offsetof(CERT_CHAIN_PARA, pStrongSignPara);
    parameters.dwUrlRetrievalTimeout = REVOCATION_FETCH_LIMIT_MS;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, carried.get(), &parameters,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                     CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                 nullptr, &raw_chain)) {
        return std::nullopt;
    }
    UniqueChain chain(raw_chain);
    return chain->TrustStatus.dwErrorStatus;
}

}  // namespace

bool has_code_signature_verifier() { return true; }

FileHold verify_code_signature(const std::filesystem::path& file, std::string_view publisher) {
    FileHold hold = hold_for_reading(file);
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = file.c_str();
    file_info.hFile = hold.get();  // what is read here is what will be started

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // The signature and its chain as Windows checks code fetched from the internet, free to
    // fetch missing intermediate and root certificates; revocation is left to the one bounded
    // check below, since this call has no time limit of its own.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    TrustStateCloser closer{&data};

    SignatureFindings findings;
    findings.trust_status = status;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider == nullptr ? nullptr : WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
            signer->pasCertChain[0].pCert == nullptr) {
            refuse(file, "the signing certificate cannot be read", 0);
        }
        const PCCERT_CONTEXT leaf = signer->pasCertChain[0].pCert;
        findings.signer = common_name(leaf);
        const auto chain_errors = revocation_checked_chain_errors(leaf, provider->hMsg);
        findings.chain_built = chain_errors.has_value();
        findings.chain_errors = chain_errors.value_or(0);
    }
    const auto refusal = judge_signature(
        findings, publisher,
        status == ERROR_SUCCESS ? std::string()
                                : describe_last_error(static_cast<unsigned long>(status)));
    if (refusal) refuse(file, refusal->reason, refusal->code);
    return hold;
}

}  // namespace nurvo::platform
