#pragma once
#include <filesystem>
#include <string_view>

namespace nurvo::platform {

/// True where the system can check an executable's code signature (Windows: Authenticode).
bool has_code_signature_verifier();

/// Accepts `file` only when the system's code-signature check trusts its embedded signature
/// and the signing (leaf) certificate's subject name is exactly `publisher`: a valid signature
/// alone shows only that some trusted publisher signed the file. Revocation lists are not
/// fetched, so the check never goes to the network. Throws SystemError with a text that says
/// why the file is not accepted. Where the system has no verifier it always throws.
void verify_code_signature(const std::filesystem::path& file, std::string_view publisher);

}  // namespace nurvo::platform
