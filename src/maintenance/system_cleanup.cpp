/*
 * Hands two clean-up steps to Windows' own programs; off Windows each returns at once without
 * doing anything.
 */
#include "maintenance/system_cleanup.h"

#include "platform/child_process.h"
#include "platform/host_system.h"
#include "platform/system_programs.h"

namespace nurvo::maintenance {

void flush_dns_cache() {
    if (!platform::is_windows()) return;
    platform::run_and_wait(platform::ipconfig_path(), {"/flushdns"});
}

void empty_recycle_bin() {
    if (!platform::is_windows()) return;
    // -ErrorAction SilentlyContinue keeps failures inside Clear-RecycleBin from being reported, so
    // only failing to start PowerShell throws.
    platform::run_and_wait(
        platform::windows_powershell_path(),
        {"-NoProfile", "-Command", "Clear-RecycleBin -Force -ErrorAction SilentlyContinue"});
}

}  // namespace nurvo::maintenance
