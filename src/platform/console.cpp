/*
 * Serialises console output so that every line is first built with its line feed, then written and
 * flushed while one process-wide mutex is held.
 */
#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace nurvo::platform {
namespace {

// A function-local static is built on first use, so it exists even for lines written during static
// initialisation.
std::mutex& console_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_line(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    std::lock_guard lock(console_mutex());
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void write_stdout_line(std::string_view line) { write_line(stdout, line); }
void write_stderr_line(std::string_view line) { write_line(stderr, line); }

}  // namespace nurvo::platform
