#include "platform/console.h"

int main() {
    nurvo::platform::setup_console();
    return 0;
}
