#include "platform/ipv6_address.h"

#include "platform/windows_headers.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

namespace nurvo::platform {

std::optional<std::array<std::uint8_t, 16>> read_ipv6_address(std::string_view text) {
    // inet_pton reads up to the first NUL: an address followed by one is no address. It needs
    // no WSAStartup: it reads text and opens no socket.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    IN6_ADDR address{};
    if (::inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

}  // namespace nurvo::platform
