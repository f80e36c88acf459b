#pragma once
// Copies of the AnyDesk stand-in signed at build time with certificates made for the tests
// (<build>/fixtures/signed, see fixtures/sign_stand_ins.sh).
#include <filesystem>

namespace nurvo::testing {

inline constexpr const char* NO_SIGNED_STAND_INS =
    "no signed stand-ins were built (openssl and osslsigncode are needed)";

bool have_signed_stand_ins();
std::filesystem::path signed_stand_in(const char* name);

/// True in runs of trust_test_root.sh, where the tests' root certificate is trusted.
bool test_root_trusted();

}  // namespace nurvo::testing
