/*
 * Decides whether a missing test prerequisite skips the test or fails it, going by the CI
 * environment variable.
 */
#include "support/missing_prerequisite.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace nurvo::testing {

bool running_in_ci() {
    const auto value = platform::get_environment("CI");
    // Only "true" and "1" count; any other value, or an unset variable, means not under CI.
    return value == "true" || value == "1";
}

void skip_or_fail_when_missing(const std::string& what) {
    if (running_in_ci()) {
        ADD_FAILURE() << "this proof cannot run under CI=true, missing: " << what;
    } else {
        GTEST_SKIP() << "missing: " << what << " (under CI=true this fails)";
    }
}

}  // namespace nurvo::testing
