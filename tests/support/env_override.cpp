/*
 * The override restores the variable on scope exit. The constructor records the prior value before
 * setting the new one, and the destructor puts that value back, or removes the variable if it was
 * absent.
 */
#include "support/env_override.h"

#include <stdexcept>

#include "platform/environment.h"

namespace nurvo::testing {

EnvironmentOverride::EnvironmentOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(platform::get_environment(name_)) {
    set_environment(name_, value);
}

EnvironmentOverride::~EnvironmentOverride() {
    try {
        // Errors are swallowed so the destructor never throws.
        set_environment(name_, previous_);
    } catch (...) {
    }
}

}  // namespace nurvo::testing
