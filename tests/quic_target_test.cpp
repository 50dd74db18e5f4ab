#include "feed/detail/quic_target.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "feed/connect.hpp"
// The TLS settings and sessions are tested directly, through the feed
// layer's private TLS header.
#include "feed/detail/quic_tls.hpp"

namespace scanner::feed {
namespace {

namespace ip = boost::asio::ip;

// The expected address is text that the test parses before comparing, so its spelling does not
// matter. The server name is compared as text and must match exactly.
struct ResolvedCase {
    const char* name;
    const char* url;
    const char* address;
    unsigned short port;
    const char* server_name;
};

class QuicUrlResolves : public testing::TestWithParam<ResolvedCase> {};

TEST_P(QuicUrlResolves, GivesAddressPortAndServerName) {
    const auto& c = GetParam();
    auto target = parse::parse_quic_url(c.url, resolve_with_system);
    // Must be an ASSERT: reading through target when it holds an error is undefined behaviour, so
    // the test has to end here.
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->remote_address.address(), ip::make_address(c.address));
    EXPECT_EQ(target->remote_address.port(), c.port);
    EXPECT_EQ(target->server_name, c.server_name);
}

// The port is what follows the last colon, so "::1:4433" gives host "::1" and port 4433 even
// without brackets. The server name of an IPv6 literal carries no brackets and takes the short
// form: "[0:0:0:0:0:0:0:1]" becomes "::1". A single plus sign before the port is accepted, and so
// is port 0.
INSTANTIATE_TEST_SUITE_P(
    Literals, QuicUrlResolves,
    testing::Values(ResolvedCase{"Ipv4Literal", "quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1"},
                    ResolvedCase{"Ipv6Literal", "quic://[::1]:4433", "::1", 4433, "::1"},
                    ResolvedCase{"Ipv6LiteralCompressedForm", "quic://[0:0:0:0:0:0:0:1]:9", "::1", 9, "::1"},
                    ResolvedCase{"Ipv6WithoutBracketsSplitsAtLastColon", "quic://::1:4433", "::1", 4433,
                                 "::1"},
                    ResolvedCase{"PlusSignedPort", "quic://127.0.0.1:+4433", "127.0.0.1", 4433, "127.0.0.1"},
                    ResolvedCase{"PortZero", "quic://127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1"},
                    ResolvedCase{"HighestPort", "quic://10.1.2.3:65535", "10.1.2.3", 65535, "10.1.2.3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* url;
    const char* error;
};

class QuicUrlFails : public testing::TestWithParam<FailureCase> {};

// The whole message is compared, so any change of wording in the parser breaks these cases.
TEST_P(QuicUrlFails, WithTheExactText) {
    const auto& c = GetParam();
    auto target = parse::parse_quic_url(c.url, resolve_with_system);
    ASSERT_FALSE(target.has_value()) << c.url;
    EXPECT_EQ(target.error(), c.error);
}

// The prefix is matched with its case and must be complete: "quic:/" is one character short.
// Everything after the last colon counts as the port, so a slash or a query makes it invalid and
// appears in the quoted text. 65536 is one more than a 16-bit port can hold. A bad port is the
// error reported even when the host is a name that would need a lookup.
INSTANTIATE_TEST_SUITE_P(
    Errors, QuicUrlFails,
    testing::Values(
        FailureCase{"MissingPrefix", "127.0.0.1:4433", "QUIC URL must start with quic://"},
        FailureCase{"CapitalPrefix", "QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
        FailureCase{"ShorterThanPrefix", "quic:/", "QUIC URL must start with quic://"},
        FailureCase{"NoColon", "quic://host", "QUIC URL must include port: host"},
        FailureCase{"NothingAfterPrefix", "quic://", "QUIC URL must include port: "},
        FailureCase{"EmptyPort", "quic://host:", "Invalid port '': cannot parse integer from empty string"},
        FailureCase{"TrailingSlash", "quic://host:4433/",
                    "Invalid port '4433/': invalid digit found in string"},
        FailureCase{"TooLarge", "quic://host:65536",
                    "Invalid port '65536': number too large to fit in target type"},
        FailureCase{"Negative", "quic://host:-1", "Invalid port '-1': invalid digit found in string"},
        FailureCase{"LonePlus", "quic://host:+", "Invalid port '+': invalid digit found in string"},
        FailureCase{"DoublePlus", "quic://host:++1", "Invalid port '++1': invalid digit found in string"},
        FailureCase{"Blank", "quic://host: 1", "Invalid port ' 1': invalid digit found in string"},
        FailureCase{"QueryAfterPort", "quic://host:1?x=1",
                    "Invalid port '1?x=1': invalid digit found in string"},
        FailureCase{"EmptyHost", "quic://:4433", "DNS resolution failed for '': Name or service not known"}),
    [](const auto& info) { return std::string(info.param.name); });

// Depends on the machine resolving localhost. The answer may be IPv4 or IPv6, so only loopback is
// required, not a certain address.
TEST(QuicUrl, HostNameGoesThroughTheSystemResolver) {
    auto target = parse::parse_quic_url("quic://localhost:4433", resolve_with_system);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_TRUE(target->remote_address.address().is_loopback());
    EXPECT_EQ(target->remote_address.port(), 4433);
    // The server name stays the name from the URL; the resolved address does not replace it.
    EXPECT_EQ(target->server_name, "localhost");
}

// A resolver that answers every name with one loopback address and keeps
// the names it was asked for.
struct RecordingResolver {
    std::vector<std::string> asked;
    // The returned function points back at this object, so the recorder must stay alive and in
    // place while the function is in use.
    parse::HostResolver resolver() {
        return [this](const std::string& host,
                      std::uint16_t port) -> std::expected<ip::udp::endpoint, std::string> {
            asked.push_back(host);
            return ip::udp::endpoint(ip::make_address("127.0.0.9"), port);
        };
    }
};

TEST(QuicUrl, HostNameGoesThroughTheGivenResolver) {
    RecordingResolver recorder;
    // Names under .invalid are reserved and do not exist in DNS, so only the given resolver can
    // make this succeed.
    auto target = parse::parse_quic_url("quic://feed.example.invalid:4433", recorder.resolver());
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->remote_address, ip::udp::endpoint(ip::make_address("127.0.0.9"), 4433));
    EXPECT_EQ(target->server_name, "feed.example.invalid");
    // One entry means a single lookup, and the name arrives without prefix or port.
    EXPECT_EQ(recorder.asked, std::vector<std::string>{"feed.example.invalid"});
}

// One recorder serves all four URLs, so a single lookup for any of them fails the final check.
TEST(QuicUrl, LiteralAddressesNeverReachTheResolver) {
    RecordingResolver recorder;
    for (const char* url : {"quic://127.0.0.1:1", "quic://[::1]:2", "quic://::1:3", "quic://10.0.0.1:+4"}) {
        // Success is checked too, because a URL refused early would also leave the list of names
        // empty.
        EXPECT_TRUE(parse::parse_quic_url(url, recorder.resolver())) << url;
    }
    EXPECT_TRUE(recorder.asked.empty());
}

// The texts are std::string because one case contains a NUL, at which a C string would end.
struct ControlByteCase {
    const char* name;
    std::string url;
    std::string error;
};

class QuicHostWithControlByte : public testing::TestWithParam<ControlByteCase> {};

// The name is refused before any resolver or certificate check sees it.
TEST_P(QuicHostWithControlByte, IsRefusedBeforeResolving) {
    const auto& c = GetParam();
    RecordingResolver recorder;
    auto target = parse::parse_quic_url(c.url, recorder.resolver());
    ASSERT_FALSE(target.has_value()) << c.name;
    EXPECT_EQ(target.error(), c.error);
    // The error text alone would not show when the name was refused; the empty list shows that no
    // lookup came first.
    EXPECT_TRUE(recorder.asked.empty());
}

// The NUL case passes explicit lengths, since the constructor would otherwise stop at the NUL: 7
// for the prefix, 3 for the host and 5 for ":4433" make 15. Both lengths must be counted again if
// the text changes. NUL has its own message; the other cases cover both ends of the remaining
// control range, 0x01 and 0x1f, and 0x7f. A hex escape takes in every hex digit that follows, so
// the letter after one must not be a to f.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuicHostWithControlByte,
    testing::Values(
        ControlByteCase{"Nul", std::string("quic://a\0b:4433", 15),
                        std::string("DNS resolution failed for 'a\0b': host contains a NUL byte", 57)},
        ControlByteCase{"CarriageReturnLineFeed", "quic://a\r\nX.invalid:4433",
                        "DNS resolution failed for 'a\r\nX.invalid': host contains a control byte"},
        ControlByteCase{"StartOfHeading", "quic://\x01host:1",
                        "DNS resolution failed for '\x01host': host contains a control byte"},
        ControlByteCase{"Tab", "quic://ho\tst:1",
                        "DNS resolution failed for 'ho\tst': host contains a control byte"},
        ControlByteCase{"Escape", "quic://ho\x1bst:1",
                        "DNS resolution failed for 'ho\x1bst': host contains a control byte"},
        ControlByteCase{"UnitSeparator", "quic://host\x1f:1",
                        "DNS resolution failed for 'host\x1f': host contains a control byte"},
        ControlByteCase{"Delete", "quic://ho\x7fst:1",
                        "DNS resolution failed for 'ho\x7fst': host contains a control byte"},
        ControlByteCase{"ControlByteBesideAnAddress", "quic://127.0.0.1\n:1",
                        "DNS resolution failed for '127.0.0.1\n': host contains a control byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// Called without an argument, the builder uses its default roots; the next test passes its own
// text instead.
TEST(QuicClientConfig, BuildsWithTheBuiltInRoots) {
    auto config = build_quic_client_config();
    ASSERT_TRUE(config.has_value()) << config.error().detail;
    EXPECT_NE(config->tls().credentials, nullptr);
    EXPECT_NE(config->tls().priority, nullptr);
}

// Roots without a certificate must be an error when the settings are built, not a configuration
// that fails at the first handshake.
TEST(QuicClientConfig, RefusesRootsThatHoldNoCertificate) {
    auto config = build_quic_client_config("not a certificate");
    EXPECT_FALSE(config.has_value());
}

TEST(QuicClientConfig, SessionsBuildForNamesAndAddresses) {
    auto config = build_quic_client_config();
    ASSERT_TRUE(config.has_value()) << config.error().detail;
    // Addresses are included because a URL with a literal address yields that address as its
    // server name. One configuration serves several sessions.
    for (const char* name : {"example.com", "127.0.0.1", "::1"}) {
        auto session = make_quic_tls_session(*config, name);
        ASSERT_TRUE(session.has_value()) << name << ": " << session.error().detail;
        EXPECT_NE(session->session, nullptr);
    }
}

// The io_context is never run: opening and binding finish within the call, so the local endpoint
// can be read at once.
TEST(QuicEndpoint, BindsAnIpv4WildcardSocketOnASystemPort) {
    boost::asio::io_context io;
    auto socket = open_quic_endpoint(io.get_executor());
    ASSERT_TRUE(socket.has_value()) << socket.error().detail;
    const auto local = socket->local_endpoint();
    EXPECT_TRUE(local.address().is_v4());
    EXPECT_TRUE(local.address().is_unspecified());
    // A bound socket reports the port the system picked, so 0 would mean that it was not bound.
    EXPECT_NE(local.port(), 0);
}

// Port 0 in the bind address asks the system for a free port, which is why the socket in the test
// above reports another number.
TEST(QuicEndpoint, LocalBindIsALiteralSocketAddress) {
    auto local = parse::parse_socket_address(QUIC_LOCAL_BIND);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->address(), ip::make_address("0.0.0.0"));
    EXPECT_EQ(local->port(), 0);
    EXPECT_EQ(QUIC_ALPN.size(), 17u);
}

}  // namespace
}  // namespace scanner::feed
