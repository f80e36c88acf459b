#include "platform/system_error_text.h"

namespace nurvo::platform {

// POSIX calls report through errno; a Windows error code never reaches this side.
std::string describe_last_error(unsigned long error_code) {
    return describe_errno(static_cast<int>(error_code));
}

}  // namespace nurvo::platform
