#include "platform/library_search.h"

#include "platform/system_error_text.h"
#include "platform/windows_headers.h"

#include <delayimp.h>

namespace nurvo::platform {
namespace {

/// Libraries that are not among Windows' known libraries (WinHTTP, WinTrust, Crypt32, BCrypt,
/// MSWSock) are linked for loading at their first call instead of at start, so that nothing
/// but known libraries is loaded before main. Their loader asks this hook first: each comes
/// from the system folder, with its own dependencies, also for a call made before main.
FARPROC WINAPI load_from_system_folder(unsigned reason, PDelayLoadInfo info) {
    if (reason != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(
        LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

/// Every library outside Windows' known ones that the agent uses (linked for a late load)
/// or that system code loads by name on its behalf: the UUID call loads IP Helper, the name
/// resolver DnsAPI, WinHTTP its proxy-script helper and Crypt32, the signature check its
/// helpers, the revocation check its fetcher. A library already loaded is found by its name,
/// without any search, so loading them all here, from the system folder, leaves nothing to
/// search for later, also where a loader does not apply the default directories to the late
/// loads that system libraries make (Wine's does not).
constexpr const wchar_t* LOADED_AT_START[] = {
    L"winhttp.dll",  L"wintrust.dll", L"crypt32.dll", L"bcrypt.dll",  L"mswsock.dll",
    L"iphlpapi.dll", L"dnsapi.dll",   L"version.dll", L"jsproxy.dll", L"uxtheme.dll",
    L"dbghelp.dll",  L"cryptnet.dll",
};

}  // namespace

void restrict_library_search() {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        const DWORD error = GetLastError();
        throw SystemError(format_system_error("SetDefaultDllDirectories", "",
                                              describe_last_error(error),
                                              static_cast<long>(error)));
    }
    // Kept for the life of the process; one missing from this Windows is simply never loaded.
    for (const wchar_t* library : LOADED_AT_START) {
        LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

}  // namespace nurvo::platform

// Read by the toolchain's delay-load helper; defined here, in the file every program links
// through restrict_library_search, so that it replaces the helper's empty default.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = nurvo::platform::load_from_system_folder;
}
