/*
 * Reads and writes whole files as raw bytes for tests, in binary mode so line endings are never
 * translated.
 */
#include "support/file_bytes.h"

#include <fstream>
#include <sstream>

namespace nurvo::testing {

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace nurvo::testing
