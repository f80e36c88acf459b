#include "platform/console.h"

namespace nurvo::platform {

// POSIX terminals already take UTF-8; every line is flushed by write_*_line.
void setup_console() {}

}  // namespace nurvo::platform
