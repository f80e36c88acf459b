#pragma once
// Win32 side only.
#include <filesystem>

namespace nurvo::platform {

/// System32 for a 64-bit program, as Windows reports it; the caller's environment
/// (%SystemRoot%, %windir%) has no say. Throws SystemError.
std::filesystem::path system_folder();

}  // namespace nurvo::platform
