#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace nurvo::platform {

/// A failure of a system call, carrying the call, its subject and the system's own reason,
/// e.g. "open(/tmp/x): Permission denied (13)".
class SystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The system's text for an error number of the C runtime (errno) or, on Windows, of
/// GetLastError(); each side implements the one it owns.
std::string describe_errno(int error_number);
std::string describe_last_error(unsigned long error_code);

/// "call(subject): reason (code)" — or "call: reason (code)" when subject is empty.
std::string format_system_error(std::string_view call, std::string_view subject,
                                std::string_view reason, long code);

}  // namespace nurvo::platform
