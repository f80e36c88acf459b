#include "platform/system_identity.h"

namespace nurvo::platform {

std::string windows_release_name(unsigned long major, unsigned long minor, unsigned long build) {
    // Windows 11 kept the version number 10.0; only its build numbers tell it apart.
    if (major == 10 && minor == 0) return build >= 22000 ? "11" : "10";
    if (major == 6) {
        switch (minor) {
            case 0:
                return "Vista";
            case 1:
                return "7";
            case 2:
                return "8";
            case 3:
                return "8.1";
        }
    }
    return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace nurvo::platform
