#include "parse/ws_url.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using scanner::parse::parse_ws_url;

struct UrlCase {
    const char* url;
    bool secure;
    const char* host;
    bool host_is_ip;
    const char* port;
    const char* host_header;
    const char* request_target;
};

class WsUrlParsing : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WsUrlParsing, GivesHostPortAndRequestTarget) {
    const UrlCase& expected = GetParam();
    const auto target = parse_ws_url(expected.url);
    ASSERT_TRUE(target.has_value()) << expected.url << ": " << target.error();
    EXPECT_EQ(target->secure, expected.secure);
    EXPECT_EQ(target->host, expected.host);
    EXPECT_EQ(target->host_is_ip, expected.host_is_ip);
    EXPECT_EQ(target->port, expected.port);
    EXPECT_EQ(target->host_header, expected.host_header);
    EXPECT_EQ(target->request_target, expected.request_target);
}

INSTANTIATE_TEST_SUITE_P(
    Usable, WsUrlParsing,
    ::testing::Values(
        UrlCase{"wss://api.example.com/api/ws/scanner?api_key=k1", true, "api.example.com", false, "443",
                "api.example.com", "/api/ws/scanner?api_key=k1"},
        UrlCase{"ws://example.com", false, "example.com", false, "80", "example.com", "/"},
        UrlCase{"ws://example.com?api_key=abc", false, "example.com", false, "80", "example.com",
                "/?api_key=abc"},
        UrlCase{"ws://127.0.0.1:8080/feed", false, "127.0.0.1", true, "8080", "127.0.0.1:8080", "/feed"},
        UrlCase{"wss://[::1]:9443/a%20b?x=1&y", true, "::1", true, "9443", "[::1]:9443", "/a%20b?x=1&y"},
        UrlCase{"wss://user:secret@example.com:444/p#fragment", true, "example.com", false, "444",
                "example.com:444", "/p"},
        UrlCase{"ws://www%2droot.example.com/", false, "www-root.example.com", false, "80",
                "www%2droot.example.com", "/"},
        UrlCase{"ws://example.com:/x", false, "example.com", false, "80", "example.com", "/x"}));

// What the connect step takes without reading the text again: an IP
// literal's address (none for a name) and the port as a number.
TEST(WsUrlParsing, GivesTheLiteralsAddressAndThePortAsNumbers) {
    struct Case {
        const char* url;
        std::optional<boost::asio::ip::address> address;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:8080/feed", boost::asio::ip::make_address("127.0.0.1"), 8080},
        {"wss://[::1]:9443/", boost::asio::ip::make_address("::1"), 9443},
        {"wss://[2001:db8::7]/", boost::asio::ip::make_address("2001:db8::7"), 443},
        {"ws://10.0.0.1/", boost::asio::ip::make_address("10.0.0.1"), 80},
        {"wss://example.com:444/p", std::nullopt, 444},
        {"ws://example.com:/x", std::nullopt, 80},
        {"ws://localhost/", std::nullopt, 80},
    };
    for (const Case& c : cases) {
        const auto target = parse_ws_url(c.url);
        ASSERT_TRUE(target.has_value()) << c.url << ": " << target.error();
        EXPECT_EQ(target->address, c.address) << c.url;
        EXPECT_EQ(target->address.has_value(), target->host_is_ip) << c.url;
        EXPECT_EQ(target->port_number, c.port) << c.url;
        EXPECT_EQ(target->port, std::to_string(c.port)) << c.url;
    }
}

class UnusableWsUrl : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableWsUrl, IsRefusedWithAReason) {
    const auto target = parse_ws_url(GetParam());
    ASSERT_FALSE(target.has_value()) << GetParam();
    EXPECT_FALSE(target.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableWsUrl,
                         ::testing::Values("", "http://example.com/", "https://example.com/",
                                           "WSS://example.com/", "quic://example.com:443", "ws:///path",
                                           "ws://:80/", "wss://user@/x", "ws:example.com", "example.com/path",
                                           "ws://example.com:65536/", "ws://example.com:0/",
                                           "ws://example.com:http/", "ws://example.com:80:1/", "ws://[v1.x]/",
                                           "ws://bad%00host/", "ws://exa mple.com/",
                                           "wss://host/with space"));

// A host that decodes to any control byte never reaches the resolver, the
// certificate check or a log of what was dialled.
class HostWithControlByte : public ::testing::TestWithParam<const char*> {};

TEST_P(HostWithControlByte, IsRefused) {
    const auto target = parse_ws_url(GetParam());
    ASSERT_FALSE(target.has_value()) << GetParam() << " gave host " << target->host;
    EXPECT_EQ(target.error(), "the host name holds a control byte");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostWithControlByte,
                         ::testing::Values("ws://bad%00host/", "ws://a%0d%0aX.invalid/",
                                           "wss://a%0D%0AX.invalid/", "ws://%01host/", "ws://host%1f/",
                                           "wss://ho%09st:443/", "ws://ho%1bst/", "ws://ho%7fst/",
                                           "wss://user@x%0a.invalid:8443/p"));

TEST(WsUrl, PrintableEscapesInTheHostStillDecode) {
    const auto target = parse_ws_url("ws://a%7eb%20c/");
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->host, "a~b c");
}

}  // namespace
