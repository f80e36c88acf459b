// The same suite drives the Linux program and nurvo_agent.exe under Wine. A case that means
// something for one of them only is named for it and left out for the other, so that it is
// never reported as skipped: a skip in these suites always means something is missing.
//   *OnLinux.*           the Linux program only
//   *UnderWine.*         nurvo_agent.exe under Wine only
//   *UnderTrustedRoot.*  nurvo_agent.exe under Wine, run through trust_test_root.sh
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/agent_process.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* trusted_env = std::getenv("NURVO_TEST_ROOT_TRUSTED");
    const bool trusted = trusted_env != nullptr && std::string(trusted_env) == "1";
    std::string left_out;
    if (nurvo::testing::AgentProcess::under_wine()) {
        left_out = trusted ? "*OnLinux.*" : "*OnLinux.*:*UnderTrustedRoot.*";
    } else {
        left_out = "*UnderWine.*:*UnderTrustedRoot.*";
    }
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + left_out);
    return RUN_ALL_TESTS();
}
