#pragma once

namespace nurvo::maintenance {

// Clean-up steps that hand the work to Windows' own programs, started from the system folder.
// Each waits for its program to end however long that takes, discards what it prints and
// ignores its exit status; off Windows each does nothing.

/// Empties the DNS resolver cache: "ipconfig /flushdns". Throws SystemError when ipconfig
/// cannot be started.
void flush_dns_cache();

/// Empties the recycle bin through PowerShell's Clear-RecycleBin. Throws SystemError when
/// PowerShell cannot be started.
void empty_recycle_bin();

}  // namespace nurvo::maintenance
