/*
 * Round-trips build_windows_command_line through Windows' own CommandLineToArgvW. The quoted line,
 * converted to UTF-16, must split back into the program and every argument unchanged, including
 * empty arguments, embedded quotes, backslash runs and non-ASCII text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_headers.h"

#include <shellapi.h>

namespace nurvo::platform {
namespace {

// Windows' own splitter must read back exactly what was quoted.
TEST(WindowsCommandLineSplitTest, CommandLineToArgvWReadsBackEveryArgument) {
    const std::vector<std::string> arguments = {
        "-NoProfile",
        "Get-Service spooler | Select-Object -ExpandProperty Status",
        "",
        "say \"hi\"",
        "C:\\Program Files\\",
        "a\\\"b",
        "a\\\\\"b",
        "\\\\server\\share\\",
        "\"",
        "\\",
        "tab\tand  spaces",
        "\xed\x95\x9c\xea\xb8\x80 \xec\x9d\xb4\xeb\xa6\x84",
    };
    // A program path with a space checks that the first word's own quoting also splits back whole.
    const std::string program = "C:\\Program Files\\Tool\\tool.exe";
    const std::wstring line = utf8_to_wide(build_windows_command_line(program, arguments));
    int count = 0;
    // The array that CommandLineToArgvW returns is freed with LocalFree when split goes out of
    // scope.
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> split(CommandLineToArgvW(line.c_str(), &count),
                                                        &LocalFree);
    ASSERT_NE(split, nullptr);
    // The count is one more than the arguments, because element 0 is the program.
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
    EXPECT_EQ(wide_to_utf8(split.get()[0]), program);
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(wide_to_utf8(split.get()[i + 1]), arguments[i]) << "argument " << i;
    }
}

}  // namespace
}  // namespace nurvo::platform
