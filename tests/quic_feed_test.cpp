#include "feed/quic_feed.hpp"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/quic_peer_process.hpp"
#include "support/test_runtime.hpp"
#include "support/wait.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using app::Runtime;
using scanner::test_support::make_runtime;
using scanner::test_support::QuicPeerProcess;
using scanner::test_support::wait_until;

// A feed update with one full row for sym at price last.
std::string update(const std::string& sym, double last) {
    return R"({"type":"update","symbols":[{"sym":")" + sym + R"(","last":)" + std::to_string(last) +
           R"(,"vol":1000,"hod":2.5,"hodc":1,"dvol":2500.0,"tc":3,"vpm":40}]})";
}

bool connected(market::SharedStore& store) { return store.lock()->connected; }
bool has_row(market::SharedStore& store, const std::string& sym) {
    return store.lock()->rows_by_symbol.contains(sym);
}

// Runs one attempt on a strand of the program's runtime and gives its final error text.
std::future<std::string> attempt(Runtime& runtime, const std::string& url, const std::string& key,
                                 market::SharedStore& store, const std::string& roots) {
    return asio::co_spawn(asio::make_strand(runtime.executor()),
                          run_quic_attempt(url, key, store, runtime.executor(), roots), asio::use_future);
}

std::string finish(std::future<std::string>& result, std::chrono::seconds timeout = 20s) {
    if (result.wait_for(timeout) != std::future_status::ready) return "<attempt still running>";
    return result.get();
}

TEST(QuicAuthLine, PlacesTheKeyBetweenTheQuotes) {
    EXPECT_EQ(format_auth_line("secret"), "{\"action\":\"auth\",\"api_key\":\"secret\"}\n");
    EXPECT_EQ(format_auth_line(""), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
    EXPECT_EQ(format_auth_line("caf\xc3\xa9"), "{\"action\":\"auth\",\"api_key\":\"caf\xc3\xa9\"}\n");
}

TEST(QuicAuthLine, EscapesQuoteBackslashAndControlCharacters) {
    EXPECT_EQ(format_auth_line("a\"b\\c\n\x01"),
              "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\\u000a\\u0001\"}\n");
    EXPECT_EQ(format_auth_line("x\",\"action\":\"admin"),
              "{\"action\":\"auth\",\"api_key\":\"x\\\",\\\"action\\\":\\\"admin\"}\n");
}

TEST(QuicFeed, ConnectsAuthenticatesAndAppliesMessages) {
    QuicPeerProcess peer({"-after-plan", "hold"},
                         "msg " + update("AAA", 1.5) + "\nmsg " + update("BBB", 2.5) + "\n");
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    runtime.spawn(run_quic_feed(peer.url(), "k\"ey\\\x02", store, peer.ca_pem()));

    ASSERT_TRUE(wait_until([&] { return has_row(*store, "AAA") && has_row(*store, "BBB"); }));
    EXPECT_TRUE(connected(*store));
    EXPECT_EQ(store->lock()->rows_by_symbol.at("BBB").last, 2.5);
    EXPECT_EQ(peer.wait_for_line("auth ", 1s),
              R"(auth "{\"action\":\"auth\",\"api_key\":\"k\\\"ey\\\\\\u0002\"}\n")");
}

TEST(QuicFeed, WithoutKeyTheLineCarriesAnEmptyKey) {
    QuicPeerProcess peer({"-after-plan", "hold"});
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    runtime.spawn(run_quic_feed(peer.url(), std::nullopt, store, peer.ca_pem()));
    ASSERT_TRUE(wait_until([&] { return connected(*store); }));
    EXPECT_EQ(peer.wait_for_line("auth ", 1s), R"(auth "{\"action\":\"auth\",\"api_key\":\"\"}\n")");
}

struct HandshakeCase {
    const char* name;
    std::vector<std::string> options;
    const char* error_part;
};

class QuicHandshakeRejected : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(QuicHandshakeRejected, NeverReachesConnected) {
    QuicPeerProcess peer(GetParam().options);
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    auto result = attempt(runtime, peer.url(), "key", *store, peer.ca_pem());
    const std::string error = finish(result);
    EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
    EXPECT_FALSE(connected(*store));
    EXPECT_TRUE(peer.lines_with("auth ").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tls, QuicHandshakeRejected,
    ::testing::Values(HandshakeCase{"UntrustedCertificate", {"-untrusted"}, "TLS handshake failed"},
                      HandshakeCase{"CertificateForAnotherName",
                                    {"-cert-names", "other.example,192.0.2.1"},
                                    "TLS handshake failed"},
                      HandshakeCase{"WrongAlpn", {"-alpn", "something-else"}, "application protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

// The family of the resolver's first answer for `host`, as the client takes it.
int first_address_family(const char* host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, "443", &hints, &found) != 0 || found == nullptr) return AF_UNSPEC;
    const int family = found->ai_family;
    freeaddrinfo(found);
    return family;
}

TEST(QuicFeed, ConnectsByHostNameThroughTheResolver) {
    QuicPeerProcess peer({"-after-plan", "hold", "-cert-names", "localhost"});
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    const std::string url = "quic://localhost:" + std::to_string(peer.port());
    runtime.spawn(run_quic_feed(url, "k", store, peer.ca_pem()));
    // The client takes the first answer only, from an IPv4 socket: an IPv4
    // first answer must authenticate; an IPv6 one can never connect.
    const int family = first_address_family("localhost");
    ASSERT_NE(family, AF_UNSPEC) << "localhost does not resolve here";
    if (family == AF_INET) {
        EXPECT_TRUE(wait_until([&] { return connected(*store); }, 10s));
    } else {
        EXPECT_FALSE(wait_until([&] { return connected(*store); }, 1500ms));
    }
}

struct ReplyCase {
    const char* name;
    std::vector<std::string> options;
    bool accepted;
    const char* error_prefix;
};

class QuicAuthReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(QuicAuthReply, DecidesTheAttempt) {
    const auto& c = GetParam();
    QuicPeerProcess peer(c.options);
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    auto result = attempt(runtime, peer.url(), "key", *store, peer.ca_pem());
    const std::string error = finish(result);
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    if (c.accepted) {
        // An accepted reply goes on to the message loop, which the peer ends.
        EXPECT_TRUE(connected(*store));
    } else {
        EXPECT_FALSE(connected(*store));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, QuicAuthReply,
    ::testing::Values(
        ReplyCase{"JsonStatusOk", {"-reply", R"({"status":"ok"})"}, true, "QUIC uni stream error: "},
        ReplyCase{"QuotedOkAlone", {"-reply", R"("ok")"}, true, "QUIC uni stream error: "},
        ReplyCase{"MemberNamedOkThatIsFalse", {"-reply", R"({"ok":false})"}, true, "QUIC uni stream error: "},
        ReplyCase{"CarriageReturnStaysInTheLine",
                  {"-reply", "{\"status\":\"ok\"}\r"},
                  true,
                  "QUIC uni stream error: "},
        ReplyCase{"ExactlyTheLimit",
                  {"-reply", R"({"status":"ok"})", "-reply-pad", "4096"},
                  true,
                  "QUIC uni stream error: "},
        ReplyCase{"OkWithoutQuotes", {"-reply", "ok"}, false, "QUIC auth failed: ok"},
        ReplyCase{"OneByteOverTheLimit",
                  {"-reply", R"({"status":"ok"})", "-reply-pad", "4097"},
                  false,
                  "Response too large"},
        ReplyCase{
            "InvalidUtf8", {"-reply", "{\"status\":\"ok\"}\xff"}, false, "authentication reply is not valid"},
        ReplyCase{"StreamEndsBeforeLineFeed", {"-reply-end", "close"}, false, "read_line failed: "},
        ReplyCase{"StreamResetBeforeLineFeed", {"-reply-end", "reset"}, false, "read_line failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuicFeed, FailedVerdictClosesWithAuthFailed) {
    QuicPeerProcess peer({"-check-key", "-api-key", "right"});
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    auto result = attempt(runtime, peer.url(), "wrong", *store, peer.ca_pem());
    EXPECT_TRUE(finish(result).starts_with("QUIC auth failed: {\"status\":\"error\""));
    EXPECT_EQ(peer.wait_for_line("closed", 5s), R"(closed-by client code=0 reason="auth-failed")");
    EXPECT_FALSE(connected(*store));
}

TEST(QuicFeed, EachStreamFaultCostsOnlyItsMessage) {
    const std::string plan = "padded 2000000 " + update("BIG", 3) + "\n" +  //
                             "oversize 2000001\n" +                         //
                             "msg " + update("AFTER_OVERSIZE", 4) + "\n" +  //
                             "msg \n" +                                     // zero length
                             "raw 0000\n" +                                 // ends after 2 bytes
                             "short 500 " + update("SHORT", 5) + "\n" +     //
                             "reset 500 " + update("RESET", 6) + "\n" +     //
                             "msg " + update("AFTER_RESET", 7) + "\n" +     //
                             "two " + update("FIRST", 8) + " || " + update("SECOND", 9) + "\n" + "badutf8 " +
                             update("BAD", 10) + "\n" +  //
                             "msg " + update("LAST", 11) + "\n";
    QuicPeerProcess peer({"-after-plan", "hold"}, plan);
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    runtime.spawn(run_quic_feed(peer.url(), "key", store, peer.ca_pem()));

    ASSERT_TRUE(wait_until([&] { return has_row(*store, "LAST"); }, 20s));
    EXPECT_TRUE(has_row(*store, "BIG"));
    EXPECT_TRUE(has_row(*store, "AFTER_OVERSIZE"));
    EXPECT_FALSE(has_row(*store, "SHORT"));
    EXPECT_FALSE(has_row(*store, "RESET"));
    EXPECT_TRUE(has_row(*store, "AFTER_RESET"));
    EXPECT_TRUE(has_row(*store, "FIRST"));
    EXPECT_FALSE(has_row(*store, "SECOND"));
    EXPECT_FALSE(has_row(*store, "BAD"));
    EXPECT_TRUE(connected(*store));
    EXPECT_EQ(peer.lines_with("accept ").size(), 1u);
    EXPECT_TRUE(peer.lines_with("closed").empty());
}

TEST(QuicFeed, RaisesTheStreamLimitAsStreamsAreConsumed) {
    // Far more streams than the initial limit of 100, in one connection.
    QuicPeerProcess peer({"-after-plan", "hold"}, "flood 1000 2 S\n");
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    runtime.spawn(run_quic_feed(peer.url(), "key", store, peer.ca_pem()));
    ASSERT_TRUE(wait_until(
        [&] {
            auto lock = store->lock();
            auto row = lock->rows_by_symbol.find("S1");
            return row != lock->rows_by_symbol.end() && row->second.last == 1000.5;
        },
        30s));
    EXPECT_TRUE(peer.wait_for_line("plan-done", 5s).has_value());
}

TEST(QuicFeed, BadUrlFailsEveryAttemptAtOnce) {
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    auto result = attempt(runtime, "QUIC://127.0.0.1:1", "key", *store, "");
    EXPECT_EQ(finish(result, 5s), "QUIC URL must start with quic://");
}

TEST(QuicFeed, ServerCloseDisconnectsAtOnceAndRetriesAfterTheFiveSecondPause) {
    QuicPeerProcess peer({"-after-plan", "close", "-linger", "200ms"}, "msg " + update("AAA", 1) + "\n");
    auto store = market::make_store(50);
    Runtime runtime = make_runtime();
    runtime.spawn(run_quic_feed(peer.url(), "key", store, peer.ca_pem()));

    ASSERT_TRUE(wait_until([&] { return connected(*store) && has_row(*store, "AAA"); }));
    ASSERT_TRUE(peer.wait_for_line("closed-by server", 5s).has_value());
    const auto closed_at = std::chrono::system_clock::now();
    ASSERT_TRUE(wait_until([&] { return !connected(*store); }, 1s))
        << "still connected after the server closed";

    const auto second = peer.wait_for_line("accept ", 8s, 0);
    ASSERT_TRUE(wait_until([&] { return peer.lines_with("accept ").size() >= 2; }, 8s));
    const auto accepts = peer.lines_with("accept ");
    const auto first_ms = std::stoll(accepts[0].substr(7));
    const auto second_ms = std::stoll(accepts[1].substr(7));
    const auto closed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(closed_at.time_since_epoch()).count();
    EXPECT_GE(second_ms - closed_ms, 4800);
    EXPECT_LE(second_ms - closed_ms, 6500);
    EXPECT_GT(second_ms, first_ms);
    EXPECT_TRUE(wait_until([&] { return connected(*store); }));
    (void)second;
}

}  // namespace
}  // namespace scanner::feed
