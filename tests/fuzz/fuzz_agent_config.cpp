// The agent configuration file's text as start-up reads it. A text it cannot take must end
// in std::runtime_error naming the problem, nothing else; a text it takes holds only finite
// numbers (one too large for a double reads as the largest), so it writes out and reads back
// as the same value.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz_require.h"
#include "runtime/agent_config.h"

using nurvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto config =
            nurvo::parse_config_text(std::string_view(reinterpret_cast<const char*>(data), size));
        require(nlohmann::json::parse(config.dump()) == config);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
