/*
 * The POSIX build's fixed answer: not Windows.
 */
#include "platform/host_system.h"

namespace nurvo::platform {

bool is_windows() { return false; }

}  // namespace nurvo::platform
