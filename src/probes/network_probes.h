#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nurvo::probes {

inline constexpr double LATENCY_OFFLINE_MS = 999.0;
inline constexpr std::string_view LOCAL_IP_FALLBACK = "127.0.0.1";

// The probes below never throw and print nothing: each answers its fallback value instead.
// They keep no state, so any thread may call them at any time.

/// The local IPv4 address of the route towards `public_dns_address` (dotted IPv4 text): a
/// datagram socket is connected to it, port 80, which only picks the route and sends
/// nothing. "127.0.0.1" when there is no such route or the address is not IPv4 text.
std::string get_local_ip(std::string_view public_dns_address);

/// Milliseconds, rounded to one decimal, taken to open and close a TCP connection to
/// `public_dns_address`:`port` (IPv4 text). 999.0 when the connection is refused, the network
/// is unreachable, nothing answers within 2.0 seconds or the address is not IPv4 text.
double get_network_latency(std::string_view public_dns_address, std::uint16_t port = 53);

/// True when the system's resolver gives at least one IPv4 address for `host`; the
/// resolver's own time-outs apply. False on any failure.
bool check_dns_resolution(std::string_view host);

}  // namespace nurvo::probes
