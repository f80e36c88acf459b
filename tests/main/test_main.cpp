// The entry of the Windows test programs: libraries are looked for as the agent looks for
// them (the system folder only) before anything else runs, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

#include "platform/library_search.h"

int main(int argc, char** argv) {
    try {
        nurvo::platform::restrict_library_search();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
