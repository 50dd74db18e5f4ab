/*
 * Drives the QUIC feed client against a separate peer process and judges it from two sides: the
 * rows and connected flag in the shared store, and the lines the peer reports. Tests of a single
 * connection go through attempt() and finish(), which give the text of the error that ended it.
 * Tests of a lasting feed spawn run_feed, which retries after a pause, and poll the store with
 * wait_until because the feed works on other threads. Options and a plan text tell the peer what
 * to do. Where a test has both, the peer is declared before the fixture, so it outlives the
 * fixture.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "feed/detail/quic_auth.hpp"
#include "feed/pipeline.hpp"
#include "support/apply_text.hpp"
#include "support/feed_fixture.hpp"
#include "support/quic_peer_process.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using scanner::test_support::FeedFixture;
using scanner::test_support::QuicPeerProcess;
using scanner::test_support::TEST_PAUSE;
using scanner::test_support::update_text;
using scanner::test_support::wait_until;

// Connects and applies messages until the connection ends, like the feed
// task's attempt; gives the text of the error that ended it.
asio::awaitable<std::string> attempt_until_error(QuicFeedSettings settings, market::SharedStore& store) {
    // The settings are taken by value so that they live in the coroutine frame, while the store is
    // a reference and has to outlive the attempt. A failed connection returns here, before the
    // store is touched.
    auto source = co_await connect_quic(std::move(settings));
    if (!source) co_return source.error().detail;
    // Set once the connection is made and authenticated, and not cleared when the loop ends. Tests
    // can therefore look at connected() after the attempt has finished to learn whether it got
    // this far.
    market::set_connected(store, true);
    for (;;) {
        auto payload = co_await source->next();
        // The one way out of the loop is an error from next(), so even a fully successful session
        // ends with an error text.
        if (!payload) co_return payload.error().detail;
        test_support::apply_message(store, *payload);
    }
}

// Fills in the three values that differ between tests and leaves the other settings at their
// defaults, among them the resolver and the limits, which a test may then replace.
QuicFeedSettings settings_for(const std::string& url, const std::string& key, const std::string& roots) {
    QuicFeedSettings settings;
    settings.quic_url = url;
    settings.api_key = key;
    settings.trust_roots_pem = roots;
    return settings;
}

// Runs one attempt on the fixture's runtime and gives its final error text.
std::future<std::string> attempt(FeedFixture& fixture, const std::string& url, const std::string& key,
                                 const std::string& roots) {
    // The coroutine runs on the fixture's workers while the test thread keeps the future. It
    // refers to the fixture's store, so the fixture must stay alive until the attempt ends or its
    // runtime stops.
    return asio::co_spawn(fixture.runtime().executor(),
                          attempt_until_error(settings_for(url, key, roots), fixture.store()),
                          asio::use_future);
}

// Bounds the wait so that a hung attempt fails its test instead of blocking the run. The
// placeholder matches none of the error texts the tests expect. get() uses the future up, so call
// this again on the same future only after a time-out.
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
    // A key shaped like the end of the string plus a second action member has its quotes escaped,
    // so it remains one string value and adds no member to the request.
    EXPECT_EQ(format_auth_line("x\",\"action\":\"admin"),
              "{\"action\":\"auth\",\"api_key\":\"x\\\",\\\"action\\\":\\\"admin\"}\n");
}

TEST(QuicFeed, ConnectsAuthenticatesAndAppliesMessages) {
    QuicPeerProcess peer({"-after-plan", "hold"},
                         "msg " + update_text("AAA", 1.5) + "\nmsg " + update_text("BBB", 2.5) + "\n");
    FeedFixture fixture;
    fixture.spawn(run_feed(QuicConnect{quic_feed_settings(peer.url(), "k\"ey\\\x02", peer.ca_pem())},
                           fixture.store_handle()));

    ASSERT_TRUE(wait_until([&] { return fixture.has_row("AAA") && fixture.has_row("BBB"); }));
    EXPECT_TRUE(fixture.connected());
    // BBB was sent with 2.5, so this shows that the price arrived as well as the row.
    EXPECT_EQ(fixture.store().lock()->rows_by_symbol.at("BBB").last, 2.5);
    EXPECT_EQ(peer.wait_for_line("auth ", 1s),
              R"(auth "{\"action\":\"auth\",\"api_key\":\"k\\\"ey\\\\\\u0002\"}\n")");
}

// A missing key is not an error on the client's side: the request is still sent, with an empty
// string in the key's place, and this peer accepts it.
TEST(QuicFeed, WithoutKeyTheLineCarriesAnEmptyKey) {
    QuicPeerProcess peer({"-after-plan", "hold"});
    FeedFixture fixture;
    fixture.spawn(run_feed(QuicConnect{quic_feed_settings(peer.url(), std::nullopt, peer.ca_pem())},
                           fixture.store_handle()));
    ASSERT_TRUE(wait_until([&] { return fixture.connected(); }));
    EXPECT_EQ(peer.wait_for_line("auth ", 1s), R"(auth "{\"action\":\"auth\",\"api_key\":\"\"}\n")");
}

// The options shape the peer's TLS side, and error_part may stand anywhere in the final error
// text.
struct HandshakeCase {
    const char* name;
    std::vector<std::string> options;
    const char* error_part;
};

class QuicHandshakeRejected : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(QuicHandshakeRejected, NeverReachesConnected) {
    QuicPeerProcess peer(GetParam().options);
    FeedFixture fixture;
    auto result = attempt(fixture, peer.url(), "key", peer.ca_pem());
    const std::string error = finish(result);
    EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
    EXPECT_FALSE(fixture.connected());
    // Without an auth line at the peer, the key was not handed to a server that failed the
    // handshake.
    EXPECT_TRUE(peer.lines_with("auth ").empty());
}

// The attempt trusts the peer's own CA text in each case, so the first two fail because of the
// certificate the peer shows. The protocol mismatch has an error text of its own and is told apart
// from a TLS failure.
INSTANTIATE_TEST_SUITE_P(
    Tls, QuicHandshakeRejected,
    ::testing::Values(HandshakeCase{"UntrustedCertificate", {"-untrusted"}, "TLS handshake failed"},
                      HandshakeCase{"CertificateForAnotherName",
                                    {"-cert-names", "other.example,192.0.2.1"},
                                    "TLS handshake failed"},
                      HandshakeCase{"WrongAlpn", {"-alpn", "something-else"}, "application protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host name goes to the resolver, which runs on a thread that is none of
// the runtime's workers; the feed connects to the address it gives and
// verifies the certificate for the name.
TEST(QuicFeed, ResolvesTheHostOffTheWorkersAndConnectsToItsAddress) {
    // The certificate is issued for the name alone, while the connection goes to 127.0.0.1.
    // Checking it against the address would fail and the feed would not connect.
    QuicPeerProcess peer({"-after-plan", "hold", "-cert-names", "feed.test"});
    FeedFixture fixture;
    // Written by the lookup thread and read by the test thread, hence the mutex.
    struct Lookup {
        std::mutex mutex;
        std::vector<std::string> hosts;
        std::vector<std::thread::id> threads;
    };
    // Shared ownership, because the resolver is copied with the settings and runs on another
    // thread; its record must not depend on this function's locals.
    auto lookup = std::make_shared<Lookup>();
    QuicFeedSettings settings =
        settings_for("quic://feed.test:" + std::to_string(peer.port()), "k", peer.ca_pem());
    settings.resolve = [lookup](const std::string& host,
                                std::uint16_t port) -> std::expected<asio::ip::udp::endpoint, std::string> {
        std::lock_guard lock(lookup->mutex);
        lookup->hosts.push_back(host + ":" + std::to_string(port));
        lookup->threads.push_back(std::this_thread::get_id());
        // Passes the port through unchanged, so the peer's real port from the URL is the one the
        // feed connects to.
        return asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port);
    };
    fixture.spawn(run_feed(QuicConnect{settings}, fixture.store_handle(), 100ms));
    ASSERT_TRUE(wait_until([&] { return fixture.connected(); }));
    // Declared after the fixture, so the mutex is released before the fixture is torn down.
    std::lock_guard lock(lookup->mutex);
    // Comparing the whole vector also demands exactly one lookup; a failed first attempt with a
    // retry would leave two entries.
    EXPECT_EQ(lookup->hosts, std::vector<std::string>{"feed.test:" + std::to_string(peer.port())});
    for (const auto worker : fixture.runtime().worker_ids()) EXPECT_NE(lookup->threads.at(0), worker);
}

// A lookup that never comes back holds no worker: the runtime stays
// responsive on a single worker, and stopping it joins every worker at once.
TEST(QuicFeed, AStuckResolverNeitherHoldsAWorkerNorDelaysShutdown) {
    // Both promises are shared so that the lookup thread, which is still blocked when the runtime
    // stops, does not rely on this function's stack.
    auto release = std::make_shared<std::promise<void>>();
    auto entered = std::make_shared<std::promise<void>>();
    // A shared_future can be copied, which the resolver needs because the settings that hold it
    // are copied into QuicConnect. A plain future could only be moved.
    std::shared_future<void> released = release->get_future().share();
    QuicFeedSettings settings = settings_for("quic://stuck.test:4433", "k", "");
    settings.resolve = [released, entered](
                           const std::string&,
                           std::uint16_t) -> std::expected<asio::ip::udp::endpoint, std::string> {
        // A second set_value would throw, so this resolver can serve a single lookup. That holds
        // here because the first lookup stays blocked until after the runtime has been shut down.
        entered->set_value();
        released.wait();
        return std::unexpected("released");
    };
    auto entered_future = entered->get_future();
    // With one worker, a lookup that ran on it would leave no thread for the task posted below.
    FeedFixture fixture(1);
    fixture.spawn(run_feed(QuicConnect{settings}, fixture.store_handle(), 100ms));
    // The probe means something only once the lookup is really blocking, so wait until the
    // resolver has been entered.
    ASSERT_EQ(entered_future.wait_for(10s), std::future_status::ready);

    // The future becomes ready only when a worker has run the empty task, which shows that the
    // worker is free.
    auto ran = asio::post(fixture.runtime().executor(), std::packaged_task<void()>([] {}));
    EXPECT_EQ(ran.wait_for(1s), std::future_status::ready) << "the only worker is stuck in the lookup";

    const auto start = std::chrono::steady_clock::now();
    // Runs while the lookup is still blocked. If shutdown waited for the lookup thread, it would
    // hang here, since the release comes only after the measurement.
    fixture.runtime().shutdown();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 250ms);
    release->set_value();  // the lookup thread ends on its own, touching nothing of the runtime
}

// An accepted case has an error prefix too, because the peer ends the connection afterwards and
// that error is what the attempt returns.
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
    FeedFixture fixture;
    auto result = attempt(fixture, peer.url(), "key", peer.ca_pem());
    const std::string error = finish(result);
    // The prefix tells where the attempt ended: a stream error comes from the message loop, the
    // others from reading or judging the reply.
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    if (c.accepted) {
        // An accepted reply goes on to the message loop, which the peer ends.
        EXPECT_TRUE(fixture.connected());
    } else {
        EXPECT_FALSE(fixture.connected());
    }
}

// The verdict searches the first line for ok in double quotes and does not parse JSON, so
// {"ok":false} is accepted and a bare ok is refused. The line feed ends what is judged: a quoted
// ok after it does not help, and an invalid byte after it does no harm. The two padded cases sit
// on either side of the limit, with 4096 accepted and 4097 too large.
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
        ReplyCase{"OnlyTheFirstLineIsJudged", {"-reply", "no\n\"ok\""}, false, "QUIC auth failed: no"},
        ReplyCase{"BytesAfterTheLineFeedAreNeverRead",
                  {"-reply", "{\"status\":\"ok\"}\n\xff"},
                  true,
                  "QUIC uni stream error: "},
        ReplyCase{"OneByteOverTheLimit",
                  {"-reply", R"({"status":"ok"})", "-reply-pad", "4097"},
                  false,
                  "Response too large"},
        ReplyCase{
            "InvalidUtf8", {"-reply", "{\"status\":\"ok\"}\xff"}, false, "authentication reply is not valid"},
        ReplyCase{"StreamEndsBeforeLineFeed", {"-reply-end", "close"}, false, "read_line failed: "},
        ReplyCase{"StreamResetBeforeLineFeed", {"-reply-end", "reset"}, false, "read_line failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer compares the key itself here and answers with an error status. The client then closes
// the connection, and it is the reason text that tells the peer why, as the code is 0.
TEST(QuicFeed, FailedVerdictClosesWithAuthFailed) {
    QuicPeerProcess peer({"-check-key", "-api-key", "right"});
    FeedFixture fixture;
    auto result = attempt(fixture, peer.url(), "wrong", peer.ca_pem());
    EXPECT_TRUE(finish(result).starts_with("QUIC auth failed: {\"status\":\"error\""));
    EXPECT_EQ(peer.wait_for_line("closed", 5s), R"(closed-by client code=0 reason="auth-failed")");
    EXPECT_FALSE(fixture.connected());
}

TEST(QuicFeed, EachStreamFaultCostsOnlyItsMessage) {
    // The faults are mixed with good messages, so each good one shows that the connection survived
    // what came before it. The sizes mark the limit: 2,000,000 bytes still give a row, and one
    // byte more is dropped. FIRST and SECOND share a stream, of which the client takes the first
    // message only.
    const std::string plan = "padded 2000000 " + update_text("BIG", 3) + "\n" +  //
                             "oversize 2000001\n" +                              //
                             "msg " + update_text("AFTER_OVERSIZE", 4) + "\n" +  //
                             "msg \n" +                                          // zero length
                             "raw 0000\n" +                                      // ends after 2 bytes
                             "short 500 " + update_text("SHORT", 5) + "\n" +     //
                             "reset 500 " + update_text("RESET", 6) + "\n" +     //
                             "msg " + update_text("AFTER_RESET", 7) + "\n" +     //
                             "two " + update_text("FIRST", 8) + " || " + update_text("SECOND", 9) + "\n" +
                             "badutf8 " + update_text("BAD", 10) + "\n" +  //
                             "msg " + update_text("LAST", 11) + "\n";
    QuicPeerProcess peer({"-after-plan", "hold"}, plan);
    FeedFixture fixture;
    fixture.spawn(
        run_feed(QuicConnect{quic_feed_settings(peer.url(), "key", peer.ca_pem())}, fixture.store_handle()));

    // LAST ends the plan and messages are taken in stream order, so once its row exists the
    // earlier streams have been dealt with. Without this wait the checks for missing rows could
    // pass simply by running too early.
    ASSERT_TRUE(wait_until([&] { return fixture.has_row("LAST"); }, 20s));
    EXPECT_TRUE(fixture.has_row("BIG"));
    EXPECT_TRUE(fixture.has_row("AFTER_OVERSIZE"));
    EXPECT_FALSE(fixture.has_row("SHORT"));
    EXPECT_FALSE(fixture.has_row("RESET"));
    EXPECT_TRUE(fixture.has_row("AFTER_RESET"));
    EXPECT_TRUE(fixture.has_row("FIRST"));
    EXPECT_FALSE(fixture.has_row("SECOND"));
    EXPECT_FALSE(fixture.has_row("BAD"));
    EXPECT_TRUE(fixture.connected());
    // A single accept and no close show that the later rows did not come from a reconnection.
    EXPECT_EQ(peer.lines_with("accept ").size(), 1u);
    EXPECT_TRUE(peer.lines_with("closed").empty());
}

TEST(QuicFeed, RaisesTheStreamLimitAsStreamsAreConsumed) {
    // Far more streams than the initial limit of 100, in one connection.
    QuicPeerProcess peer({"-after-plan", "hold"}, "flood 1000 2 S\n");
    FeedFixture fixture;
    fixture.spawn(
        run_feed(QuicConnect{quic_feed_settings(peer.url(), "key", peer.ca_pem())}, fixture.store_handle()));
    ASSERT_TRUE(wait_until(
        [&] {
            // The lock is held until the lambda returns, so the row pointer is read while the
            // store cannot change. The row is null until the first S1 update arrives. The flood's
            // last update carries the message count plus a half, here 1000 + 0.5, so this price
            // means the end of the flood was reached.
            auto lock = fixture.store().lock();
            const market::SymbolRow* row = lock->rows_by_symbol.find("S1");
            return row != nullptr && row->last == 1000.5;
        },
        30s));
    EXPECT_TRUE(peer.wait_for_line("plan-done", 5s).has_value());
}

// The scheme is matched by case, so the capital letters alone make the URL invalid. No peer is
// needed, and the short time-out shows that the attempt does not wait for a connection.
TEST(QuicFeed, BadUrlFailsEveryAttemptAtOnce) {
    FeedFixture fixture;
    auto result = attempt(fixture, "QUIC://127.0.0.1:1", "key", "");
    EXPECT_EQ(finish(result, 5s), "QUIC URL must start with quic://");
}

// The pause is the pipeline's parameter: 300 ms here keeps the test short; the
// program's own five seconds are checked end to end in the program tests.
TEST(QuicFeed, ServerCloseDisconnectsAtOnceAndRetriesAfterThePause) {
    constexpr std::chrono::milliseconds pause = TEST_PAUSE;
    QuicPeerProcess peer({"-after-plan", "close", "-linger", "200ms"}, "msg " + update_text("AAA", 1) + "\n");
    FeedFixture fixture;
    fixture.spawn(run_feed(QuicConnect{quic_feed_settings(peer.url(), "key", peer.ca_pem())},
                           fixture.store_handle(), pause));

    ASSERT_TRUE(wait_until([&] { return fixture.connected() && fixture.has_row("AAA"); }));
    ASSERT_TRUE(peer.wait_for_line("closed-by server", 5s).has_value());
    // Taken from the system clock and not the steady one, because it is compared with wall-clock
    // times that another process prints.
    const auto closed_at = std::chrono::system_clock::now();
    ASSERT_TRUE(wait_until([&] { return !fixture.connected(); }, 1s))
        << "still connected after the server closed";

    // The ASSERT also guards accepts[1] below, which would be out of range with a single accept.
    ASSERT_TRUE(wait_until([&] { return peer.lines_with("accept ").size() >= 2; }, 8s));
    const auto accepts = peer.lines_with("accept ");
    // "accept " is 7 characters long, so the number starts at index 7; stoll stops at the first
    // character that is not part of it.
    const auto first_ms = std::stoll(accepts[0].substr(7));
    const auto second_ms = std::stoll(accepts[1].substr(7));
    const auto closed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(closed_at.time_since_epoch()).count();
    // Not before most of the pause has passed (the close is seen here a little
    // after the client saw it); well before the program's own pause
    // (generous: the machine is shared).
    EXPECT_GE(second_ms - closed_ms, pause.count() / 2);
    EXPECT_LT(second_ms - closed_ms, 3000);
    EXPECT_GT(second_ms, first_ms);
    EXPECT_TRUE(wait_until([&] { return fixture.connected(); }));
}

// ---- Keep-alive ------------------------------------------------------------------

// The feed task with a one-second idle time-out (the client's, which QUIC
// negotiates down to for both ends) and its keep-alive, which then PINGs
// every third of a second.
FeedFixture short_idle_feed(QuicPeerProcess& peer) {
    FeedFixture fixture;
    QuicFeedSettings settings = quic_feed_settings(peer.url(), "key", peer.ca_pem());
    // Has to be set before the settings are moved into the feed task below; a change made
    // afterwards would not reach the connection.
    settings.limits.idle_timeout_ms = 1000;
    fixture.spawn(run_feed(QuicConnect{std::move(settings)}, fixture.store_handle(), TEST_PAUSE));
    return fixture;
}

// A healthy server with nothing to send for several idle time-outs: the
// client's PINGs, which the server acknowledges, keep the connection up.
TEST(QuicKeepAlive, AQuietServerStaysConnectedPastTheIdleTimeout) {
    QuicPeerProcess peer({"-after-plan", "hold"}, "msg " + update_text("QUIET", 1) + "\n");
    FeedFixture fixture = short_idle_feed(peer);
    // Waiting for the row makes sure the plan's one message is over, so the time measured next is
    // truly quiet.
    ASSERT_TRUE(wait_until([&] { return fixture.connected() && fixture.has_row("QUIET"); }));

    const auto end = std::chrono::steady_clock::now() + 3s;  // three idle time-outs
    bool always_connected = true;
    // Samples the flag every 10 ms. A lost connection would stay down for at least the 300 ms
    // retry pause, so some 30 samples would catch it.
    while (std::chrono::steady_clock::now() < end) {
        always_connected = always_connected && fixture.connected();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(always_connected);
    // Backs up the sampling: a reconnection would have added a second accept line.
    EXPECT_EQ(peer.lines_with("accept ").size(), 1u);
}

// A server process that stops (SIGSTOP) answers nothing more, not even the
// PINGs: the idle time-out ends the attempt, and the header would turn
// Disconnected within the idle time-out and a PING interval.
TEST(QuicKeepAlive, AStoppedServerIsDisconnectedWithinTheIdleTimeout) {
    QuicPeerProcess peer({"-after-plan", "hold"}, "msg " + update_text("STOP", 1) + "\n");
    FeedFixture fixture = short_idle_feed(peer);
    ASSERT_TRUE(wait_until([&] { return fixture.connected() && fixture.has_row("STOP"); }));

    // SIGSTOP freezes the process without closing its socket, so no close message reaches the
    // client and silence is all it has to go by.
    kill(peer.pid(), SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    // The wait is longer than the bound checked below, so a late disconnection is reported with
    // its measured time and not just as missing.
    const bool noticed = wait_until([&] { return !fixture.connected(); }, 5s);
    const auto disconnected_after = std::chrono::steady_clock::now() - stopped;
    // Sent before the ASSERT, which returns from the test when it fails and would otherwise leave
    // the peer process stopped.
    kill(peer.pid(), SIGCONT);
    ASSERT_TRUE(noticed) << "still connected";
    // One second of idle time-out plus a PING interval of about 333 ms gives roughly 1.3 s; the
    // rest is slack for polling and a busy machine.
    EXPECT_LT(disconnected_after, 2500ms);
    EXPECT_TRUE(fixture.has_row("STOP"));  // the data stays
    // The resumed server takes the next attempt.
    EXPECT_TRUE(wait_until([&] { return peer.lines_with("accept ").size() >= 2 && fixture.connected(); }));
}

}  // namespace
}  // namespace scanner::feed
