/*
 * Turns errno values into the C library's text and builds the "call(subject): reason (code)"
 * message that SystemError carries.
 */
#include "platform/system_error_text.h"

#include <cstring>

namespace nurvo::platform {

std::string describe_errno(int error_number) {
    // The text is copied into a std::string at once, because strerror may reuse its buffer on a
    // later call.
    return std::strerror(error_number);
}

std::string format_system_error(std::string_view call, std::string_view subject,
                                std::string_view reason, long code) {
    std::string text(call);
    if (!subject.empty()) {
        text += '(';
        text += subject;
        text += ')';
    }
    text += ": ";
    text += reason;
    text += " (";
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace nurvo::platform
