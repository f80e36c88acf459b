#include "probes/network_probes.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "runtime/number_text.h"

namespace nurvo::probes {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr std::uint16_t ROUTE_PROBE_PORT = 80;
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{2000};

}  // namespace

std::string get_local_ip(std::string_view public_dns_address) {
    error_code error;
    const auto peer = asio::ip::make_address_v4(public_dns_address, error);
    if (error) return std::string(LOCAL_IP_FALLBACK);

    asio::io_context io;
    asio::ip::udp::socket socket(io);  // closed by its destructor on every path
    socket.open(asio::ip::udp::v4(), error);
    if (error) return std::string(LOCAL_IP_FALLBACK);
    socket.connect(asio::ip::udp::endpoint(peer, ROUTE_PROBE_PORT), error);
    if (error) return std::string(LOCAL_IP_FALLBACK);
    const auto local = socket.local_endpoint(error);
    if (error) return std::string(LOCAL_IP_FALLBACK);
    return local.address().to_string();
}

double get_network_latency(std::string_view public_dns_address, std::uint16_t port) {
    error_code error;
    const auto peer = asio::ip::make_address_v4(public_dns_address, error);
    if (error) return LATENCY_OFFLINE_MS;

    const auto started = std::chrono::steady_clock::now();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    bool finished = false;
    error_code outcome;
    socket.async_connect(asio::ip::tcp::endpoint(peer, port), [&](const error_code& result) {
        finished = true;
        outcome = result;
    });
    // A connection still pending at the time-out is abandoned: the socket's destructor
    // closes it, and the io_context drops the handler without running it.
    io.run_for(CONNECT_TIMEOUT);
    if (!finished || outcome) return LATENCY_OFFLINE_MS;
    socket.close(error);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return round_one_decimal(elapsed.count() * 1000.0);
}

bool check_dns_resolution(std::string_view host) {
    try {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        error_code error;
        // No address-configured flag: a PC with only IPv6 addresses of its own still resolves
        // IPv4 names, and the loopback names resolve without any network.
        const auto results = resolver.resolve(asio::ip::tcp::v4(), host, "",
                                              asio::ip::resolver_base::flags(), error);
        return !error && !results.empty();
    } catch (...) {
        return false;
    }
}

}  // namespace nurvo::probes
