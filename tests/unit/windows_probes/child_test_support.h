#pragma once
// Helpers of this suite: the stand-in programs, and process-wide settings (environment,
// working directory) that a test changes for the children it starts and puts back after.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/env_override.h"

namespace nurvo::testing {

/// The stand-in program `name` built into <build>/fixtures, with ".exe" on Windows.
std::filesystem::path fixture_program(const std::string& name);

/// Sets environment variables for the life of the object; the former values come back after.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// Makes `folder` the working directory for the life of the object.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& folder);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    std::filesystem::path former_;
};

/// Text with CR LF read as LF, as a Windows child's text output compares with a POSIX one's.
std::string without_carriage_returns(std::string text);

}  // namespace nurvo::testing
