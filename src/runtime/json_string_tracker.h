#pragma once

namespace nurvo {

/// Follows JSON text one character at a time and tells which characters lie inside a string
/// (its quotation marks included), so that a scan for structure or numbers can pass over
/// string contents without parsing.
class JsonStringTracker {
public:
    /// True when `c`, the next character of the text, belongs to a string.
    bool in_string(char c) {
        if (inside_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inside_ = false;
            }
            return true;
        }
        inside_ = c == '"';
        return inside_;
    }

private:
    bool inside_ = false;
    bool escaped_ = false;
};

}  // namespace nurvo
