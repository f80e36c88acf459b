/*
 * Sets a process environment variable, or removes it when given no value, and throws when the C
 * library call fails.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/env_override.h"

namespace nurvo::testing {

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    const int result = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    if (result != 0) throw std::runtime_error("setenv(" + name + ") failed");
}

}  // namespace nurvo::testing
