/*
 * Reads the host name through gethostname and the system name and release through uname, throwing
 * SystemError built from errno when either call fails.
 */
#include "platform/system_identity.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/system_error_text.h"

namespace nurvo::platform {

std::string get_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back and the buffer starts zeroed, so even a cut-short name ends in NUL;
    // strnlen still bounds the length.
    if (::gethostname(name, sizeof name - 1) != 0) {
        const int error = errno;
        throw SystemError(format_system_error("gethostname", "", describe_errno(error), error));
    }
    return std::string(name, ::strnlen(name, sizeof name));
}

std::string get_os_info() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        const int error = errno;
        throw SystemError(format_system_error("uname", "", describe_errno(error), error));
    }
    return std::string(names.sysname) + " " + names.release;
}

}  // namespace nurvo::platform
