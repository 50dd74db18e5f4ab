// The system resolver for both transports, compared with getaddrinfo itself.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "feed/connect.hpp"
#include "feed/detail/name_lookup.hpp"

namespace scanner::feed {
namespace {

using boost::asio::ip::tcp;

// The IPv4 and IPv6 addresses getaddrinfo gives for a TCP connection, in its order.
std::vector<tcp::endpoint> direct_lookup(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Together with the TCP protocol hint, this asks for stream sockets only. Without the hints
    // getaddrinfo may list an address once for each socket type, and the repeats would break the
    // comparison.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::vector<tcp::endpoint> endpoints;
    // A failed lookup gives an empty list, which the test takes as a host to skip. Nothing was
    // allocated, so nothing is freed.
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        tcp::endpoint endpoint;
        // The raw socket address carries family, address and port together, so the endpoint needs
        // no other setup. The family check above keeps the length within what an endpoint can
        // hold.
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    freeaddrinfo(found);
    return endpoints;
}

TEST(TcpLookup, GivesEveryAddressInTheResolversOrder) {
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
        const auto expected = direct_lookup(host, "8443");
        if (expected.empty()) continue;  // e.g. no IPv6 here
        const auto found = lookup_tcp_endpoints(host, "8443");
        ASSERT_TRUE(found) << host << ": " << found.error().detail;
        EXPECT_EQ(*found, expected) << host;
        for (const tcp::endpoint& endpoint : *found) EXPECT_EQ(endpoint.port(), 8443) << host;
    }
}

TEST(TcpLookup, AnUnknownServiceFailsWithTheResolversError) {
    // The host is numeric, so only the service name can make this fail.
    const auto found = lookup_tcp_endpoints("127.0.0.1", "not-a-service-name");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().detail.starts_with("resolve: ")) << found.error().detail;
    EXPECT_TRUE(found.error().code) << found.error().detail;
}

// The QUIC client's lookup is the same call for a UDP socket: the same
// addresses in the same order, the first of them the one it dials.
TEST(TcpLookup, TheUdpFormGivesTheSameAddressesAndQuicTakesTheFirst) {
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
        const auto tcp_found = lookup_endpoints<tcp>(host, "4433");
        const auto udp_found = lookup_endpoints<boost::asio::ip::udp>(host, "4433");
        ASSERT_EQ(tcp_found.has_value(), udp_found.has_value()) << host;
        if (!tcp_found || tcp_found->empty()) continue;  // e.g. no IPv6 here
        ASSERT_EQ(tcp_found->size(), udp_found->size()) << host;
        for (std::size_t i = 0; i < tcp_found->size(); ++i) {
            EXPECT_EQ((*tcp_found)[i].address(), (*udp_found)[i].address()) << host;
            EXPECT_EQ((*udp_found)[i].port(), 4433) << host;
        }
        const auto first = resolve_with_system(host, 4433);
        ASSERT_TRUE(first) << host << ": " << first.error();
        EXPECT_EQ(*first, udp_found->front()) << host;
    }
}

}  // namespace
}  // namespace scanner::feed
