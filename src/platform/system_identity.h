#pragma once
#include <string>

namespace nurvo::platform {

/// The computer's host name as the system reports it (on Windows its DNS host name).
/// Throws SystemError when the system cannot tell.
std::string get_host_name();

/// The system's name, one space and its release: "Linux 6.1.0-18-amd64" from uname, or
/// "Windows 10" / "Windows 11" from the version that Windows itself reports (not the one
/// that compatibility settings show the program). Throws SystemError on failure.
std::string get_os_info();

/// The release name of a Windows version: "11" for 10.0 from build 22000, "10" below it,
/// "8.1", "8", "7" and "Vista" for 6.3 down to 6.0, and "major.minor" for anything else.
std::string windows_release_name(unsigned long major, unsigned long minor, unsigned long build);

}  // namespace nurvo::platform
