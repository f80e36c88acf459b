/*
 * The POSIX answers for code signing: there is no verifier here, and verify_code_signature always
 * throws a SystemError naming the file, whatever the publisher.
 */
#include "platform/code_signature.h"

#include "platform/system_error_text.h"
#include "platform/utf8_path.h"

namespace nurvo::platform {

bool has_code_signature_verifier() { return false; }

FileHold verify_code_signature(const std::filesystem::path& file, std::string_view publisher) {
    throw SystemError("code signature of " + path_to_utf8(file) +
                      ": no code-signature verifier on this system");
}

}  // namespace nurvo::platform
