/*
 * Lowercases only ASCII letters in a copy; all other bytes stay as they were.
 */
#include "runtime/ascii_case.h"

namespace nurvo {

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace nurvo
