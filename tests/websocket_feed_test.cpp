#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/system_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "market/store.hpp"
#include "support/child_process.hpp"
#include "support/feed_fixture.hpp"
#include "support/test_pki.hpp"
#include "support/wait.hpp"
#include "support/ws_test_server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::test_support::Close;
using scanner::test_support::FeedFixture;
using scanner::test_support::Script;
using scanner::test_support::ScriptedWsServer;
using scanner::test_support::SendBinary;
using scanner::test_support::SendPing;
using scanner::test_support::SendPong;
using scanner::test_support::SendRawAndHold;
using scanner::test_support::SendText;
using scanner::test_support::TEST_PAUSE;
using scanner::test_support::update_text;
using scanner::test_support::Wait;
using scanner::test_support::wait_until;
using scanner::test_support::websocket_feed;

std::string snapshot_of(std::initializer_list<std::string_view> symbols) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (const std::string_view symbol : symbols) {
        text += R"({"sym":")" + std::string(symbol) +
                R"(","last":3,"vol":10,"hod":4,"hodc":2,"dvol":30,"tc":5,"vpm":1},)";
    }
    if (symbols.size() != 0) text.pop_back();
    return text + "]}";
}

// ---- Receiving ----------------------------------------------------------------

TEST(WebSocketFeed, AppliesTextBinaryAndControlPayloadsAndSkipsInvalidUtf8OnOneConnection) {
    ScriptedWsServer server({
        SendText{snapshot_of({"AAPL", "MSFT"})},
        SendBinary{update_text("BIN", 2.5)},
        SendText{"this is not a feed message"},
        SendBinary{update_text("BAD\xc0\xaf")},          // overlong form
        SendBinary{update_text("BAD\xed\xa0\x80")},      // surrogate
        SendBinary{update_text("BAD\xf4\x90\x80\x80")},  // above U+10FFFF
        SendPing{update_text("PING")},
        SendPong{update_text("PONG")},
        SendText{update_text("LAST")},
    });
    FeedFixture client = websocket_feed(server.url("ws", "127.0.0.1"));

    ASSERT_TRUE(wait_until([&] { return client.has_row("LAST"); }));
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.has_row("AAPL"));
    EXPECT_TRUE(client.has_row("MSFT"));
    EXPECT_DOUBLE_EQ(client.last_of("BIN"), 2.5);
    EXPECT_TRUE(client.has_row("PING"));
    EXPECT_TRUE(client.has_row("PONG"));
    EXPECT_EQ(client.row_count(), 6u);            // none of the three invalid payloads
    EXPECT_EQ(server.accept_times().size(), 1u);  // all on the one connection
    // The layer answered the ping with its payload.
    EXPECT_TRUE(wait_until([&] { return !server.pongs().empty(); }));
    EXPECT_EQ(server.pongs().front(), update_text("PING"));
}

// An update of `filler` made-up rows and then `symbol` at `last`: big enough
// that applying it takes milliseconds, while what follows it is already in.
std::string slow_update(std::string_view symbol, double last, int filler = 20'000) {
    std::string text = R"({"type":"update","symbols":[)";
    for (int i = 0; i < filler; ++i) {
        text += R"({"sym":"F)" + std::to_string(i) +
                R"(","last":3,"vol":10,"hod":4,"hodc":2,"dvol":30,"tc":5,"vpm":1},)";
    }
    const std::string last_row = update_text(symbol, last);
    const auto row_start = last_row.find("[{") + 1;
    return text + last_row.substr(row_start);
}

TEST(WebSocketFeed, AppliesEveryKindOfPayloadInArrivalOrder) {
    // A ping right behind a big message must not overtake it.
    {
        ScriptedWsServer server({SendText{slow_update("ORD", 1)}, SendPing{update_text("ORD", 2)},
                                 SendBinary{slow_update("ORD", 3)}, SendPong{update_text("ORD", 4)},
                                 SendText{update_text("END")}});
        FeedFixture client = websocket_feed(server.url("ws", "127.0.0.1"));
        ASSERT_TRUE(wait_until([&] { return client.has_row("END"); }));
        EXPECT_DOUBLE_EQ(client.last_of("ORD"), 4.0);
    }
    // Nor may the reason of a close right behind it; and the big message
    // itself is applied although the connection ends while it is.
    {
        ScriptedWsServer server({SendText{slow_update("ORD", 1)}, Close{update_text("ORD", 2)}});
        FeedFixture client = websocket_feed(server.url("ws", "127.0.0.1"));
        ASSERT_TRUE(wait_until([&] { return !server.accept_times().empty() && client.has_row("ORD"); }));
        ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
        EXPECT_DOUBLE_EQ(client.last_of("ORD"), 2.0);
        EXPECT_TRUE(client.has_row("F19999"));
    }
}

TEST(WebSocketFeed, AppliesControlPayloadsAsTheyArriveWithoutWaitingForTheNextMessage) {
    // Nothing follows a ping or a pong for two seconds: each payload must be
    // in the store long before that.
    ScriptedWsServer server({SendText{update_text("FIRST")}, SendPing{update_text("PING")}, Wait{2000ms},
                             SendPong{update_text("PONG")}, Wait{2000ms}, SendText{update_text("LATER")}});
    FeedFixture client = websocket_feed(server.url("ws", "127.0.0.1"));
    ASSERT_TRUE(wait_until([&] { return client.has_row("FIRST"); }));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(wait_until([&] { return client.has_row("PING"); }, 1500ms));
    EXPECT_LT(Clock::now() - first, 1s);
    EXPECT_FALSE(client.has_row("PONG"));
    ASSERT_TRUE(wait_until([&] { return client.has_row("PONG"); }, 3500ms));
    EXPECT_FALSE(client.has_row("LATER"));
}

TEST(WebSocketFeed, AcceptsLargeMessagesAndDropsTheConnectionPastTheLimit) {
    std::string large = update_text("LARGE");
    large.insert(large.size() - 1, 20 * 1024 * 1024, ' ');  // valid JSON, 20 MiB
    std::string oversized = update_text("HUGE");
    oversized.insert(oversized.size() - 1, scanner::feed::WS_MESSAGE_MAX + 1 - oversized.size(), ' ');
    ScriptedWsServer server({SendText{large}, SendText{oversized}, SendText{update_text("NEVER")}});
    FeedFixture client = websocket_feed(server.url("ws", "127.0.0.1"));

    ASSERT_TRUE(wait_until([&] { return client.has_row("LARGE"); }));
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
    EXPECT_FALSE(client.has_row("HUGE"));
    EXPECT_FALSE(client.has_row("NEVER"));
    EXPECT_TRUE(client.has_row("LARGE"));  // rows stay through a disconnection
}

// ---- The opening handshake ------------------------------------------------------

TEST(WebSocketFeed, RequestsThePathAndQueryWithOnlyTheProtocolHeaders) {
    ScriptedWsServer server(Script{});
    struct Case {
        std::string url;
        std::string target;
    };
    const std::vector<Case> cases = {
        {server.url("ws", "127.0.0.1", "/api/ws/scanner?api_key=k-1&x=%20y"),
         "/api/ws/scanner?api_key=k-1&x=%20y"},
        {server.url("ws", "127.0.0.1", "?api_key=abc"), "/?api_key=abc"},
        {server.url("ws", "127.0.0.1", ""), "/"},
    };
    std::vector<std::unique_ptr<FeedFixture>> clients;
    for (const Case& c : cases) clients.push_back(std::make_unique<FeedFixture>(websocket_feed(c.url)));
    ASSERT_TRUE(wait_until([&] {
        return std::ranges::all_of(clients, [](const auto& client) { return client->connected(); });
    }));

    std::multiset<std::string> targets;
    for (const auto& request : server.requests()) {
        targets.emplace(request.target);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.version, 11u);
        EXPECT_EQ(request.field("Host"), "127.0.0.1:" + std::to_string(server.port()));
        std::multiset<std::string> names;
        for (const auto& [name, value] : request.fields) names.insert(name);
        EXPECT_EQ(names, (std::multiset<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                                     "Sec-WebSocket-Version"}));
        EXPECT_TRUE(request.body.empty());
    }
    std::multiset<std::string> expected;
    for (const Case& c : cases) expected.insert(c.target);
    EXPECT_EQ(targets, expected);
}

TEST(WebSocketFeed, ConnectsOverIpv6Loopback) {
    boost::system::error_code error;
    tcp::acceptor probe(asio::system_executor{});
    probe.open(tcp::v6(), error);
    if (!error) probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), error);
    if (error) GTEST_SKIP() << "no IPv6 loopback here";
    probe.close();

    ScriptedWsServer server({SendText{snapshot_of({"V6"})}}, std::nullopt, "::1");
    FeedFixture client = websocket_feed(server.url("ws", "[::1]"));
    ASSERT_TRUE(wait_until([&] { return client.has_row("V6"); }));
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(server.requests().at(0).field("Host"), "[::1]:" + std::to_string(server.port()));
}

// ---- TLS ------------------------------------------------------------------------

TEST(WebSocketFeed, VerifiesTheServerByNameAndByIpAgainstTheGivenRoots) {
    const scanner::test_support::TestCa ca;
    ScriptedWsServer by_name({SendText{snapshot_of({"NAME"})}}, ca.issue("localhost"));
    ScriptedWsServer by_ip({SendText{snapshot_of({"IP"})}}, ca.issue("127.0.0.1"));
    FeedFixture name_client = websocket_feed(by_name.url("wss", "localhost"), ca.cert_pem());
    FeedFixture ip_client = websocket_feed(by_ip.url("wss", "127.0.0.1"), ca.cert_pem());

    ASSERT_TRUE(wait_until([&] { return name_client.has_row("NAME") && ip_client.has_row("IP"); }));
    EXPECT_TRUE(name_client.connected());
    EXPECT_TRUE(ip_client.connected());
    EXPECT_EQ(by_name.requests().at(0).field("Host"), "localhost:" + std::to_string(by_name.port()));
}

TEST(WebSocketFeed, RefusesCertificatesThatDoNotProveTheServer) {
    const scanner::test_support::TestCa ca;
    const scanner::test_support::TestCa stranger("some other CA");
    struct Case {
        const char* behaviour;
        scanner::test_support::CertifiedKey identity;
        const char* host;
        std::optional<std::string> roots;
    };
    const std::vector<Case> cases = {
        {"issued for another name", ca.issue("other.example"), "localhost", ca.cert_pem()},
        {"issued for another IP", ca.issue("127.0.0.2"), "127.0.0.1", ca.cert_pem()},
        {"a name certificate for an IP URL", ca.issue("localhost"), "127.0.0.1", ca.cert_pem()},
        {"expired", ca.issue("localhost", scanner::test_support::Validity::expired), "localhost",
         ca.cert_pem()},
        {"from an untrusted authority", stranger.issue("localhost"), "localhost", ca.cert_pem()},
        {"not among the built-in web roots", ca.issue("localhost"), "localhost", std::nullopt},
    };
    std::vector<std::unique_ptr<ScriptedWsServer>> servers;
    std::vector<std::unique_ptr<FeedFixture>> clients;
    for (const Case& c : cases) {
        servers.push_back(
            std::make_unique<ScriptedWsServer>(Script{SendText{snapshot_of({"LEAK"})}}, c.identity));
        clients.push_back(
            std::make_unique<FeedFixture>(websocket_feed(servers.back()->url("wss", c.host), c.roots)));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].behaviour);
        // The handshake failed on the server's side too, and no request ever got through.
        EXPECT_TRUE(wait_until([&] { return servers[i]->tls_failures() >= 1; }));
        EXPECT_TRUE(servers[i]->requests().empty());
        EXPECT_FALSE(clients[i]->connected());
        EXPECT_EQ(clients[i]->row_count(), 0u);
    }
}

// ---- Connection state and the pause between attempts ----------------------------

TEST(WebSocketFeed, ServerCloseDisconnectsAtOnceAndUnusableUrlsNeverConnect) {
    ScriptedWsServer closing({SendText{snapshot_of({"OLD"})}, Wait{300ms}, Close{update_text("BYE")}});
    ScriptedWsServer sentinel(Script{});
    FeedFixture client = websocket_feed(closing.url("ws", "127.0.0.1"));
    const std::string port = std::to_string(sentinel.port());
    std::vector<std::unique_ptr<FeedFixture>> unusable;
    const std::vector<std::string> unusable_urls = {
        "http://127.0.0.1:" + port + "/feed",
        "https://127.0.0.1:" + port + "/",
        "WS://127.0.0.1:" + port + "/",
        "ws:///feed",
        "",
        "ws://127.0.0.1:" + port + ":1/",
        "127.0.0.1:" + port,
    };
    for (const std::string& url : unusable_urls) {
        unusable.push_back(std::make_unique<FeedFixture>(websocket_feed(url)));
    }

    ASSERT_TRUE(wait_until([&] { return client.connected(); }));
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
    const Clock::time_point disconnected = Clock::now();
    ASSERT_TRUE(closing.first_close_time().has_value());
    EXPECT_LT(disconnected - *closing.first_close_time(), 500ms);
    EXPECT_TRUE(client.has_row("OLD"));  // the data stays
    EXPECT_TRUE(client.has_row("BYE"));  // the close reason went to the store like any text

    ASSERT_TRUE(wait_until([&] { return closing.accept_times().size() >= 2; }, TEST_PAUSE + 3s));
    const auto accepts = closing.accept_times();
    const auto gap = accepts[1] - *closing.first_close_time();
    EXPECT_GE(gap, TEST_PAUSE);
    EXPECT_LT(gap, TEST_PAUSE + 1s);
    EXPECT_TRUE(wait_until([&] { return client.connected(); }));

    EXPECT_TRUE(sentinel.accept_times().empty());
    for (const auto& bad : unusable) EXPECT_FALSE(bad->connected());
}

// ---- The feed's status record -----------------------------------------------------

// The sink writes each transition into the store's status record, and the
// applier counts the messages of each connection.
TEST(WebSocketFeed, TheStatusRecordFollowsEveryAttempt) {
    const std::string snapshot = snapshot_of({"ONE", "TWO"});
    ScriptedWsServer server = ScriptedWsServer::per_connection([&](int connection) {
        if (connection == 0)
            return Script{SendText{snapshot}, SendText{update_text("ONE")}, Wait{400ms}, Close{}};
        return Script{SendText{snapshot}, Wait{10s}};
    });
    FeedFixture client = websocket_feed(server.url("ws", "127.0.0.1"));
    using scanner::market::FeedPhase;
    ASSERT_TRUE(client.wait_for([](const auto& store) { return store.feed.messages == 2; }));
    {
        const auto locked = client.store().lock();
        EXPECT_EQ(locked->feed.phase, FeedPhase::Connected);
        EXPECT_EQ(locked->feed.attempts, 1u);
        EXPECT_EQ(locked->feed.bytes, snapshot.size() + update_text("ONE").size());
        EXPECT_EQ(locked->feed.last_failure, "");
        EXPECT_LT(std::chrono::system_clock::now() - locked->feed.connected_at, 5s);
        ASSERT_TRUE(locked->market_updated.has_value());
    }
    // The server closes: waiting for the pause, with why it ended.
    ASSERT_TRUE(client.wait_for([](const auto& store) { return store.feed.phase == FeedPhase::Waiting; }));
    {
        const auto locked = client.store().lock();
        EXPECT_FALSE(locked->connected);
        EXPECT_EQ(locked->feed.pause, TEST_PAUSE);
        EXPECT_FALSE(locked->feed.last_failure.empty());
        EXPECT_EQ(locked->feed.messages, 2u);  // the last connection's, until the next one is up
    }
    // The next connection counts afresh.
    ASSERT_TRUE(client.wait_for([](const auto& store) {
        return store.feed.phase == FeedPhase::Connected && store.feed.attempts == 2 &&
               store.feed.messages == 1;
    }));
}

TEST(WebSocketFeed, ARefusedPortIsTheLastFailure) {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();  // nothing listens there now
    FeedFixture client = websocket_feed("ws://127.0.0.1:" + std::to_string(port) + "/feed");
    ASSERT_TRUE(client.wait_for([](const auto& store) { return store.feed.attempts >= 2; }));
    const auto locked = client.store().lock();
    EXPECT_EQ(locked->feed.last_failure, "Connection refused");
    EXPECT_FALSE(locked->connected);
}

// ---- A connection that is over, or dead, never reads as connected ----------------

// Keep-alive figures short enough for tests: a ping after 200 ms of silence,
// failed after 400 ms.
constexpr scanner::feed::WsTimeouts QUICK_KEEP_ALIVE{.ping_after = 200ms, .close_wait = 1000ms};

// A frame from the server that the client must fail the connection on.
struct Violation {
    const char* name;
    std::string frame;
    bool tls = false;
};

void PrintTo(const Violation& violation, std::ostream* out) { *out << violation.name; }

class ProtocolViolation : public ::testing::TestWithParam<Violation> {};

// After a valid snapshot the server breaks the protocol and then holds its
// TCP connection open without ever answering the client's close: the client
// waits for the server's side of the closing handshake no longer than its
// bound (a second), shows Disconnected, and tries again after the pause.
TEST_P(ProtocolViolation, EndsTheAttemptWithinTheCloseBoundWhenThePeerNeverAnswers) {
    const Violation& violation = GetParam();
    const scanner::test_support::TestCa ca;
    ScriptedWsServer server({SendText{snapshot_of({"SNAP"})}, SendRawAndHold{violation.frame}},
                            violation.tls ? std::optional(ca.issue("127.0.0.1")) : std::nullopt);
    FeedFixture client = websocket_feed(server.url(violation.tls ? "wss" : "ws", "127.0.0.1"),
                                        violation.tls ? std::optional(ca.cert_pem()) : std::nullopt);

    ASSERT_TRUE(wait_until([&] { return client.has_row("SNAP"); }));
    const Clock::time_point snapshot_seen = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }, 5s)) << "still connected";
    const auto disconnected_after = Clock::now() - snapshot_seen;
    EXPECT_LT(disconnected_after, 3s);  // the close bound and room for a shared machine
    ASSERT_TRUE(wait_until([&] { return server.accept_times().size() >= 2; }, TEST_PAUSE + 5s));
    EXPECT_TRUE(client.has_row("SNAP"));  // the data stays
}

std::string frame_header(unsigned char first, std::uint64_t length) {
    std::string header(1, static_cast<char>(first));
    header += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xff);
    return header;
}

INSTANTIATE_TEST_SUITE_P(Frames, ProtocolViolation,
                         ::testing::Values(
                             // A text frame that is not UTF-8 (close 1007).
                             Violation{"InvalidUtf8Text", std::string("\x81\x02\xc3\x28", 4)},
                             Violation{"InvalidUtf8TextOverTls", std::string("\x81\x02\xc3\x28", 4), true},
                             // Opcode 3 is reserved (close 1002).
                             Violation{"ReservedOpcode", std::string("\x83\x00", 2)},
                             // A server's frames are never masked (close 1002).
                             Violation{"MaskedFrame", std::string("\x81\x82\x01\x02\x03\x04\x49\x6b", 8)},
                             // A header announcing 2^62 bytes, far past the message limit (close 1009).
                             Violation{"FrameOf2To62Bytes", frame_header(0x82, std::uint64_t{1} << 62)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that answers pings but sends nothing for many keep-alive periods
// stays connected: the client pings it, and its pongs keep the connection up.
TEST(WebSocketKeepAlive, AQuietServerThatAnswersPingsStaysConnected) {
    ScriptedWsServer server({SendText{snapshot_of({"QUIET"})}});  // then it only reads (and answers pings)
    FeedFixture client =
        websocket_feed(server.url("ws", "127.0.0.1"), std::nullopt, TEST_PAUSE, QUICK_KEEP_ALIVE);
    ASSERT_TRUE(wait_until([&] { return client.has_row("QUIET"); }));

    const Clock::time_point end = Clock::now() + 2s;  // ten times the ping interval
    bool always_connected = true;
    while (Clock::now() < end) {
        always_connected = always_connected && client.connected();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(always_connected);
    EXPECT_EQ(server.accept_times().size(), 1u);
    EXPECT_GE(server.ping_times().size(), 3u);  // the client did ping the quiet server
}

// A server that goes silent after the snapshot, answering neither data nor
// pings (its kernel still acknowledges): the client pings it, hears nothing,
// and ends the attempt twice ping_after after the last byte came.
TEST(WebSocketKeepAlive, AServerThatStopsAnsweringIsDisconnectedAfterTheKeepAliveBound) {
    ScriptedWsServer server({SendText{snapshot_of({"GONE"})}, SendRawAndHold{""}});
    FeedFixture client =
        websocket_feed(server.url("ws", "127.0.0.1"), std::nullopt, TEST_PAUSE, QUICK_KEEP_ALIVE);
    ASSERT_TRUE(wait_until([&] { return client.has_row("GONE"); }));
    const Clock::time_point snapshot_seen = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }, 5s)) << "still connected";
    const auto disconnected_after = Clock::now() - snapshot_seen;
    EXPECT_GE(disconnected_after, 300ms);  // not before a ping went unanswered
    EXPECT_LT(disconnected_after, 2s);
    ASSERT_TRUE(wait_until([&] { return server.accept_times().size() >= 2; }, TEST_PAUSE + 5s));
}

// The same with a real process: the simulator, stopped by SIGSTOP after it
// has sent its snapshot. Its kernel keeps the TCP connection up.
TEST(WebSocketKeepAlive, AStoppedServerProcessIsDisconnectedAfterTheKeepAliveBound) {
    scanner::test_support::ChildProcess simulator(SCANNER_BINARY_DIR "/scanner-sim",
                                                  {"--symbols", "50", "--rate", "50", "--batch", "5"});
    const std::string url = simulator.read_line();
    ASSERT_FALSE(url.empty());
    FeedFixture client = websocket_feed(url, std::nullopt, TEST_PAUSE, QUICK_KEEP_ALIVE);
    ASSERT_TRUE(wait_until([&] { return client.connected() && client.row_count() == 50; }));

    simulator.send_signal(SIGSTOP);
    const Clock::time_point stopped = Clock::now();
    const bool noticed = wait_until([&] { return !client.connected(); }, 5s);
    const auto disconnected_after = Clock::now() - stopped;
    simulator.send_signal(SIGCONT);
    ASSERT_TRUE(noticed) << "still connected";
    EXPECT_LT(disconnected_after, 2s);
    EXPECT_TRUE(wait_until([&] { return client.connected(); }));  // the resumed server takes the next attempt
}

}  // namespace
