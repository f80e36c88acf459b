// The installation settings file's text. A text it cannot take must end in
// std::runtime_error naming the member, nothing else; what it takes must hold the rules the
// rest of the agent relies on (no endpoint that sends keys in clear to another computer, no
// origin that browsers would never send). Any 16 bytes, written as browsers write an IPv6
// address, read back as the same address and make an origin that is taken.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ipv6_address.h"
#include "runtime/endpoint_url.h"
#include "runtime/installation_settings.h"
#include "runtime/web_origin.h"
#include "fuzz_require.h"

using nurvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size >= 16) {
        std::array<std::uint8_t, 16> address{};
        std::memcpy(address.data(), data, address.size());
        const std::string written = nurvo::browser_ipv6_text(address);
        require(nurvo::platform::read_ipv6_address(written) == address);
        require(!nurvo::origin_entry_problem("http://[" + written + "]:8080"));
    }
    (void)nurvo::parse_endpoint_url(text);
    try {
        const auto loaded = nurvo::parse_installation_settings(text);
        const auto& s = loaded.settings;
        for (const auto* url : {&s.firestore_base_url, &s.gemini_base_url, &s.speed_test_url,
                                &s.anydesk_download_url}) {
            require(nurvo::is_acceptable_endpoint(*url));
        }
        require(nurvo::is_ipv4_address(s.public_dns_address));
        require(!s.dns_check_host.empty());
        for (const auto& origin : s.allowed_origins) require(!nurvo::origin_entry_problem(origin));
        for (const auto& name : loaded.missing) require(!name.empty());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
