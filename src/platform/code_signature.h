#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/system_error_text.h"

namespace nurvo::platform {

/// True where the system can check an executable's code signature (Windows: Authenticode).
bool has_code_signature_verifier();

/// A checked file kept open: others may read it, but nobody can write, replace or delete it
/// until the last copy of the hold goes away. Keep it until the program has been started from
/// the file, so that the file started is the file checked.
using FileHold = std::shared_ptr<void>;

/// The refusal of a signature that is sound as far as it could be checked, but whose
/// certificates could not be checked for revocation: the certificate authority's servers did
/// not answer in time. The file itself may well be genuine.
class RevocationUnchecked : public SystemError {
  public:
    using SystemError::SystemError;
};

/// Accepts `file` only when the system's code-signature check trusts its embedded signature,
/// no certificate of the signer's chain is revoked, and the common name of the signing (leaf)
/// certificate's subject is exactly `publisher`: a valid signature alone shows only that some
/// trusted publisher signed the file. As for any program fetched from the internet, the check
/// may fetch missing certificates, and the revocation check has a bound on its time. Answers
/// the file held open, as the check read it. Throws RevocationUnchecked when revocation could
/// not be checked, and SystemError with a text that names the reason ("not signed", "revoked",
/// "untrusted", ...) for every other refusal. Where the system has no verifier it always
/// throws.
FileHold verify_code_signature(const std::filesystem::path& file, std::string_view publisher);

}  // namespace nurvo::platform
