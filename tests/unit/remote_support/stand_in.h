#pragma once
// The AnyDesk stand-in program of the tests, and waiting for what it does.
#include <chrono>
#include <filesystem>
#include <functional>

namespace nurvo::testing {

/// The stand-in built into <build>/fixtures ("anydesk", with ".exe" on Windows).
std::filesystem::path anydesk_stand_in();

/// A copy of the stand-in named "AnyDesk.exe" in `folder`, as the real program is named.
std::filesystem::path copy_stand_in_as_anydesk(const std::filesystem::path& folder);

/// Polls `condition` until it holds or `limit` has passed; answers its last result.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace nurvo::testing
