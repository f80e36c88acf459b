/*
 * Reports the host's DNS name, and a text naming the Windows release, both as UTF-8. Each function
 * throws SystemError when a call fails. The release comes from RtlGetVersion, which is looked up
 * in ntdll at run time. windows_release_name then names it from the major, minor and build
 * numbers.
 */
#include "platform/system_identity.h"

#include <vector>

#include "platform/system_error_text.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

namespace nurvo::platform {
namespace {

// ntdll's own version call: unlike GetVersionExW it is not bent by the compatibility
// settings of the program's manifest.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

[[noreturn]] void throw_last_error(std::string_view call, std::string_view subject) {
    const DWORD error = GetLastError();
    throw SystemError(
        format_system_error(call, subject, describe_last_error(error), static_cast<long>(error)));
}

}  // namespace

std::string get_host_name() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);  // asks for the size
    // With no buffer, the call is expected to fail with ERROR_MORE_DATA and set the size it needs,
    // terminator included; any other answer throws.
    if (GetLastError() != ERROR_MORE_DATA) throw_last_error("GetComputerNameExW", "");
    std::vector<wchar_t> name(size + 1);
    size = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
        throw_last_error("GetComputerNameExW", "");
    }
    // On success the size holds the length without the terminator, so the view takes the name
    // alone.
    return wide_to_utf8(std::wstring_view(name.data(), size));
}

std::string get_os_info() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // always loaded; not to be freed
    if (ntdll == nullptr) throw_last_error("GetModuleHandleW", "ntdll.dll");
    const auto rtl_get_version = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtl_get_version == nullptr) throw_last_error("GetProcAddress", "RtlGetVersion");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const LONG status = rtl_get_version(&version);
    // RtlGetVersion returns an NTSTATUS, where zero means success. It sets no last error, so the
    // status itself is reported as the code.
    if (status != 0) {
        throw SystemError(format_system_error("RtlGetVersion", "", "NTSTATUS failure", status));
    }
    return "Windows " + windows_release_name(version.dwMajorVersion, version.dwMinorVersion,
                                             version.dwBuildNumber);
}

}  // namespace nurvo::platform
