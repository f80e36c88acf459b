/*
 * Tells callers they run on Windows by always answering true.
 */
#include "platform/host_system.h"

namespace nurvo::platform {

bool is_windows() { return true; }

}  // namespace nurvo::platform
