// A broken promise found by a fuzz target must stop the run where libFuzzer records the input.
#pragma once

#include <cstdlib>

namespace nurvo::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace nurvo::fuzz
