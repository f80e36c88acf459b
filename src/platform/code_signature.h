#pragma once
#include <filesystem>
#include <string_view>

namespace nurvo::platform {

/// True where the system can check an executable's code signature (Windows: Authenticode).
bool has_code_signature_verifier();

/// Accepts `file` only when the system's code-signature check trusts its embedded signature,
/// no certificate of the signer's chain is revoked, and the signing (leaf) certificate's
/// subject name is exactly `publisher`: a valid signature alone shows only that some trusted
/// publisher signed the file. As for any program fetched from the internet, the check may go
/// to the network for missing certificates and revocation lists, for a bounded time; a
/// revocation that cannot be checked is a refusal. Throws SystemError with a text that names
/// the reason ("not signed", "revoked", "untrusted", ...). Where the system has no verifier it
/// always throws.
void verify_code_signature(const std::filesystem::path& file, std::string_view publisher);

}  // namespace nurvo::platform
