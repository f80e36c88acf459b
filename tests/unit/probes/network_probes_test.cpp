#include "probes/network_probes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/constants.h"
#include "runtime/number_text.h"
#include "support/missing_prerequisite.h"

namespace nurvo::probes {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

const tcp::endpoint LOOPBACK_ANY_PORT(asio::ip::make_address_v4("127.0.0.1"), 0);

TEST(LocalIp, LoopbackPeerGivesLoopbackAddress) {
    EXPECT_EQ(get_local_ip("127.0.0.1"), "127.0.0.1");
}

TEST(LocalIp, UnusableAddressTextGivesFallback) {
    for (const char* text : {"", "not an address", "256.1.1.1", "::1", "127.0.0.1:53"}) {
        EXPECT_EQ(get_local_ip(text), "127.0.0.1") << text;
    }
}

TEST(NetworkLatency, ListeningLoopbackPortGivesSmallMeasuredValue) {
    asio::io_context io;
    tcp::acceptor listener(io, LOOPBACK_ANY_PORT);  // the kernel completes the handshake
    const double latency = get_network_latency("127.0.0.1", listener.local_endpoint().port());
    EXPECT_GE(latency, 0.0);
    EXPECT_LT(latency, 500.0);
    EXPECT_EQ(latency, round_one_decimal(latency)) << "one decimal";
}

TEST(NetworkLatency, RefusedPortGivesOfflineValueNotAShortTime) {
    std::uint16_t closed_port = 0;
    {
        asio::io_context io;
        tcp::acceptor listener(io, LOOPBACK_ANY_PORT);
        closed_port = listener.local_endpoint().port();
    }
    EXPECT_EQ(get_network_latency("127.0.0.1", closed_port), 999.0);
}

TEST(NetworkLatency, UnusableAddressTextGivesOfflineValue) {
    for (const char* text : {"", "dns.example", "256.1.1.1", "::1"}) {
        EXPECT_EQ(get_network_latency(text, 53), 999.0) << text;
    }
}

// A listener whose accept queue is full: further handshakes get no answer, so a connection
// attempt hangs until the caller's own time-out. Not every network stack drops them.
bool fill_accept_queue(asio::io_context& io, tcp::acceptor& listener,
                       std::vector<std::unique_ptr<tcp::socket>>& fillers) {
    for (int i = 0; i < 16; ++i) {
        auto socket = std::make_unique<tcp::socket>(io);
        bool done = false;
        boost::system::error_code result;
        socket->async_connect(listener.local_endpoint(), [&](const boost::system::error_code& ec) {
            done = true, result = ec;
        });
        io.restart();
        io.run_for(std::chrono::milliseconds(300));
        if (!done) return true;  // this attempt hangs: the queue is full
        if (result) return false;
        fillers.push_back(std::move(socket));
    }
    return false;
}

TEST(NetworkLatency, ConnectionNotEstablishedInTimeGivesOfflineValue) {
    asio::io_context io;
    tcp::acceptor listener(io);
    listener.open(tcp::v4());
    listener.bind(LOOPBACK_ANY_PORT);
    listener.listen(0);
    std::vector<std::unique_ptr<tcp::socket>> fillers;
    if (!fill_accept_queue(io, listener, fillers)) {
        return testing::skip_or_fail_when_missing(
            "a network stack that leaves connections beyond a full accept queue unanswered "
            "(this one completes them)");
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get_network_latency("127.0.0.1", listener.local_endpoint().port()), 999.0);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited.count(), 1.9) << "gave up before its 2-second time-out";
    EXPECT_LT(waited.count(), 10.0) << "did not apply its own time-out";
}

// Whether this machine has a route towards the public resolver; finding out sends nothing.
bool has_route_to_public_resolver() {
    return get_local_ip(PUBLIC_DNS_ADDRESS) != LOCAL_IP_FALLBACK;
}

TEST(NetworkProbes, WithoutRouteToThePublicResolverGiveFallbacks) {
    if (has_route_to_public_resolver()) {
        return testing::skip_or_fail_when_missing(
            "a machine without a route outside (run the suite in a network namespace)");
    }
    EXPECT_EQ(get_network_latency(PUBLIC_DNS_ADDRESS), 999.0);
}

TEST(DnsResolution, LoopbackNamesResolve) {
    EXPECT_TRUE(check_dns_resolution("localhost"));
    EXPECT_TRUE(check_dns_resolution("127.0.0.1"));
}

TEST(DnsResolution, EmptyNameFails) { EXPECT_FALSE(check_dns_resolution("")); }

TEST(DnsResolution, ReservedInvalidNameFails) {
    // Looking the name up asks the configured DNS server; with a route to the outside that
    // query could leave the machine, so the check runs only where no such route exists.
    if (has_route_to_public_resolver()) {
        return testing::skip_or_fail_when_missing(
            "a machine without a route outside, where the query cannot leave it (run the suite "
            "in a network namespace)");
    }
    EXPECT_FALSE(check_dns_resolution("nonexistent.invalid"));
}

}  // namespace
}  // namespace nurvo::probes
