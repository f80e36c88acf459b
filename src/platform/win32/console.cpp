#include "platform/console.h"

#include <cstdio>

#include "platform/windows_headers.h"

namespace nurvo::platform {

void setup_console() {
    // Each switch is independent; a failure (no console attached, for one) is ignored.
    SetConsoleOutputCP(CP_UTF8);
    std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    std::setvbuf(stderr, nullptr, _IOLBF, 4096);
}

}  // namespace nurvo::platform
