#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/child_process.h"

namespace nurvo::platform {
namespace {

// Expected forms follow the C runtime's splitting rules: 2n backslashes before a quote give n
// backslashes and end or begin quoting; 2n+1 give n backslashes and a literal quote;
// backslashes anywhere else are literal.
TEST(WindowsCommandLineTest, QuotesEachArgumentSoItIsReadBackWhole) {
    const struct {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"-NoProfile", "-NoProfile"},
        {"/flushdns", "/flushdns"},
        {"C:\\Windows\\Temp", "C:\\Windows\\Temp"},  // backslashes without a quote are literal
        {"", "\"\""},
        {"Get-Service spooler | Select-Object -ExpandProperty Status",
         "\"Get-Service spooler | Select-Object -ExpandProperty Status\""},
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"", "\"\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},        // a\"b: one backslash before a quote
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // a\\"b: two backslashes before a quote
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslash doubled
        {"\\\\server\\share\\\\", "\\\\server\\share\\\\"},    // nothing to quote, kept as is
        {"two words\\\\", "\"two words\\\\\\\\\""},
        {"a\\b c", "\"a\\b c\""},
        {"\xed\x95\x9c\xea\xb8\x80 \xec\x9d\xb4\xeb\xa6\x84",
         "\"\xed\x95\x9c\xea\xb8\x80 \xec\x9d\xb4\xeb\xa6\x84\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
    }
}

TEST(WindowsCommandLineTest, PutsTheQuotedProgramFirstAndSeparatesBySingleSpaces) {
    const std::string powershell = "C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";
    EXPECT_EQ(build_windows_command_line(powershell, {"-NoProfile",
                                                      "Get-Service spooler | Select-Object "
                                                      "-ExpandProperty Status"}),
              "\"" + powershell +
                  "\" -NoProfile \"Get-Service spooler | Select-Object -ExpandProperty Status\"");
    EXPECT_EQ(build_windows_command_line("C:\\Windows\\system32\\ipconfig.exe", {"/flushdns"}),
              "\"C:\\Windows\\system32\\ipconfig.exe\" /flushdns");
    EXPECT_EQ(build_windows_command_line("x", {"", ""}), "\"x\" \"\" \"\"");
    // The first word is split by simpler rules: quotes group, backslashes are never escapes.
    EXPECT_EQ(build_windows_command_line("C:\\Program Files\\App\\app.exe", {"a"}),
              "\"C:\\Program Files\\App\\app.exe\" a");
    EXPECT_EQ(build_windows_command_line("C:\\Tools\\", {}), "\"C:\\Tools\\\"");
}

TEST(WindowsCommandLineTest, RefusesWhatNoCommandLineCanCarry) {
    EXPECT_THROW(quote_windows_argument(std::string("a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(build_windows_command_line("say\"hi", {}), std::invalid_argument);
    EXPECT_THROW(build_windows_command_line(std::string("a\0b", 3), {}), std::invalid_argument);
    EXPECT_THROW(build_windows_command_line("ok", {std::string("\0", 1)}), std::invalid_argument);
}

}  // namespace
}  // namespace nurvo::platform
