// AnyDesk's settings file as the ID reader meets it: any bytes at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/anydesk_id.h"
#include "fuzz_require.h"

using nurvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto id = nurvo::support::find_anydesk_id_in_settings(bytes);
    if (id) {
        // The ID is taken from within one line, so it never spans a line end or the whole file.
        require(id->find_first_of("\r\n") == std::string::npos);
        require(id->size() + 13 <= size);
    }
    return 0;
}
