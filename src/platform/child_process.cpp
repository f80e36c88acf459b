/*
 * Turns a program name and an argument list into one Windows command line as plain text, with no
 * system calls. quote_windows_argument makes each argument survive the child's own splitting of
 * the line unchanged. build_windows_command_line always quotes the program name, which cannot be
 * escaped, and joins the quoted arguments after it with single spaces.
 */
#include "platform/child_process.h"

#include <stdexcept>

namespace nurvo::platform {
namespace {

constexpr std::string_view BLANKS = " \t\n\v";

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
    if (argument.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("a command-line argument cannot hold a NUL character");
    }
    if (!argument.empty() && argument.find_first_of(BLANKS) == std::string_view::npos &&
        argument.find('"') == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    size_t backslashes = 0;
    // Backslashes are counted, not copied, because how many to write depends on what follows them.
    // Example: a, backslash, quote, b becomes "a\\\"b" in quotes, and a trailing backslash in "my
    // dir\" is doubled before the closing quote.
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n backslashes + \" read back as n backslashes and a literal quote.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, backslashes must be doubled or the quote would be escaped.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string build_windows_command_line(std::string_view program,
                                       const std::vector<std::string>& arguments) {
    // The two-character view is needed because a C string literal "\"\0" would end at the NUL and
    // test only for the quote.
    if (program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("a program name cannot hold a quote or NUL character");
    }
    std::string line = "\"";
    line += program;
    line += '"';
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quote_windows_argument(argument);
    }
    return line;
}

}  // namespace nurvo::platform
