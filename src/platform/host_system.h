#pragma once

namespace nurvo::platform {

/// True in the Windows build. The PowerShell probes and the clean-up programs mean something
/// only there; elsewhere their callers answer fixed values without starting anything.
bool is_windows();

}  // namespace nurvo::platform
