#pragma once
#include <optional>
#include <string>

namespace nurvo::testing {

/// Sets (or, with no value, removes) an environment variable of the test process for the
/// lifetime of the object and puts the previous state back afterwards. The agent reads the
/// variable through platform::get_environment, which sees the change on both targets.
class EnvironmentOverride {
public:
    EnvironmentOverride(std::string name, std::optional<std::string> value);
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

/// Sets the variable to `value` (UTF-8), or removes it when there is no value.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace nurvo::testing
