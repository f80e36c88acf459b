#include "runtime/secret_text.h"

namespace nurvo {

std::string cut_secret(std::string text, std::string_view secret, std::string_view mark) {
    if (secret.empty()) return text;
    if (mark.size() >= secret.size()) mark = {};
    size_t from = 0;
    for (auto at = text.find(secret, from); at != std::string::npos; at = text.find(secret, from)) {
        text.replace(at, secret.size(), mark);
        // The pieces now meeting at `at` may form the secret again, starting up to its
        // length before.
        from = at >= secret.size() ? at - secret.size() + 1 : 0;
    }
    return text;
}

}  // namespace nurvo
