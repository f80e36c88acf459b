#pragma once
// Copies of the AnyDesk stand-in signed with certificates made for the tests (see
// fixtures/sign_stand_ins.sh): at build time in <build>/fixtures/signed, or for the run by
// trust_test_root.sh, which names its folder in NURVO_SIGNED_STAND_INS.
#include <filesystem>

namespace nurvo::testing {

inline constexpr const char* NO_SIGNED_STAND_INS =
    "the signed stand-ins, built only where openssl and osslsigncode are installed";
inline constexpr const char* NO_TRUSTED_TEST_ROOT =
    "the tests' root certificate among the trusted roots (a run of trust_test_root.sh)";

bool have_signed_stand_ins();
std::filesystem::path signed_stand_in(const char* name);

/// True in runs of trust_test_root.sh, where the tests' root certificate is trusted.
bool test_root_trusted();

}  // namespace nurvo::testing
