// failure_reason on the failures of real attempts against real peers on
// loopback: each kind of failure reads as the words a person is shown, and
// none of them holds the API key or the URL's query. (The bounds' reasons are
// checked with the bounds, in feed_bounds_test; an unknown host over
// WebSocket, with the preloaded resolver, in record_test.)
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "feed/connect.hpp"
#include "support/feed_fixture.hpp"
#include "support/quic_peer_process.hpp"
#include "support/silent_peers.hpp"
#include "support/test_pki.hpp"
#include "support/ws_test_server.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::FeedFixture;
using test_support::QuicPeerProcess;
using test_support::Script;
using test_support::ScriptedWsServer;
using test_support::UpgradeAnswer;

// The same value goes into the query of WebSocket URLs and into the QUIC settings, so one search
// of each reason at the end covers both ways a key could reach the shown text.
const std::string KEY = "s3cret-key-0042";

// What ended one attempt: its connect step's failure, or, once open, the
// failure that ended the connection.
template <class Source>
asio::awaitable<FeedError> failure_of(asio::awaitable<std::expected<Source, FeedError>> connecting) {
    // A failed connect step gives its error at once. Otherwise deliver_to runs until the
    // connection ends, with a taker that accepts each payload. The taker is a named local, so it
    // stays in the coroutine frame across the co_await. An end that carries no failure becomes a
    // default FeedError.
    auto source = co_await std::move(connecting);
    if (!source) co_return source.error();
    PayloadTaker take = [](std::string) { return true; };
    auto ended = co_await source->deliver_to(take);
    co_return ended.value_or(FeedError{});
}

// The strings are taken by value because the coroutine starts after the caller's expression is
// over: the URLs built in the cases are temporaries, and a reference to one would dangle. The
// frame also keeps roots alive until the inner attempt finishes.
asio::awaitable<FeedError> websocket_failure(std::string url, std::string roots, WsTimeouts timeouts = {}) {
    co_return co_await failure_of(connect_websocket(std::move(url), roots, timeouts));
}

// Settings come by value for the same reason; unknown_host is copied into the frame together with
// its replaced resolver.
asio::awaitable<FeedError> quic_failure_of(QuicFeedSettings settings) {
    co_return co_await failure_of(connect_quic(std::move(settings)));
}

// The attempt is held as a function that makes the awaitable, not as the awaitable itself: an
// awaitable can only be moved, while the cases are copied out of an initializer list into their
// vector.
struct ReasonCase {
    const char* failure;
    std::function<asio::awaitable<FeedError>()> attempt;
    std::string reason;
};

// The peers are declared before the fixture and so are destroyed after it: the runtime goes away
// while the sockets its attempts talk to still exist.
TEST(FailureReason, EachKindOfFailureReadsAsItsPlainWordsWithoutTheKey) {
    const test_support::TestCa ca;
    // Signs the certificate of the untrusted server, while that case passes ca as its roots, so no
    // chain to a known authority can be built.
    const test_support::TestCa stranger("some other CA");
    const test_support::RefusingTcpPort refusing;
    ScriptedWsServer declining(Script{}, std::nullopt, "127.0.0.1", UpgradeAnswer::unauthorized);
    ScriptedWsServer untrusted(Script{}, stranger.issue("127.0.0.1"));
    // Issued by the authority the case does pass as its roots, but for other.example while the URL
    // says localhost: only the name check can fail here.
    ScriptedWsServer misnamed(Script{}, ca.issue("other.example"));
    // The connection opens and delivers one message before the script holds it, so this failure
    // arrives through deliver_to and not from the connect step.
    ScriptedWsServer falls_silent({test_support::SendText{"{}"}, test_support::SendRawAndHold{""}});
    ScriptedWsServer plain(Script{});
    QuicPeerProcess quic_untrusted({"-untrusted"});
    // The peer expects another-key while the settings carry KEY, so the handshake succeeds and the
    // refusal comes at authentication.
    QuicPeerProcess quic_checking({"-check-key", "-api-key", "another-key"});

    const std::string query = "?api_key=" + KEY;
    // Short waits let the keep-alive case end in little more than a second, far inside the 20
    // seconds the results are given.
    const WsTimeouts quick_keep_alive{.ping_after = 200ms, .close_wait = 1000ms};
    auto quic_settings = [](const std::string& url, const std::string& roots) {
        return quic_feed_settings(url, KEY, roots);
    };
    QuicFeedSettings unknown_host = quic_settings("quic://feed.unknown.test:4433", ca.cert_pem());
    // Replacing the resolver keeps the case off real DNS. Its message names the host, yet the
    // expected reason is just "Host not found": the resolver's own text is not what is shown.
    unknown_host.resolve = [](const std::string& host,
                              std::uint16_t) -> std::expected<asio::ip::udp::endpoint, std::string> {
        return std::unexpected("DNS resolution failed for '" + host + "': Name or service not known");
    };

    const std::vector<ReasonCase> cases = {
        {"a port nothing listens on",
         [&] {
             return websocket_failure("ws://127.0.0.1:" + std::to_string(refusing.port()) + "/feed" + query,
                                      "");
         },
         "Connection refused"},
        {"a key the service declines",
         [&] { return websocket_failure(declining.url("ws", "127.0.0.1", "/feed" + query), ""); },
         "The WebSocket handshake was declined by the remote peer (HTTP 401)"},
        {"a certificate from an authority the roots lack",
         [&] { return websocket_failure(untrusted.url("wss", "127.0.0.1", "/feed" + query), ca.cert_pem()); },
         "certificate verify failed"},
        {"a certificate for another name",
         [&] { return websocket_failure(misnamed.url("wss", "localhost", "/feed" + query), ca.cert_pem()); },
         "certificate verify failed"},
        {"a URL without a scheme", [&] { return websocket_failure("feed.example" + query, ""); },
         "unusable URL: not an absolute URL: mismatch"},
        {"a URL of another scheme", [&] { return websocket_failure("http://127.0.0.1:1/feed" + query, ""); },
         "unusable URL: the scheme is not \"ws\" or \"wss\""},
        {"a server that stops answering the keep-alive",
         [&] { return websocket_failure(falls_silent.url("ws", "127.0.0.1"), "", quick_keep_alive); },
         "no reply to keep-alive"},
        // Any other failure: the description of its code.
        {"TLS to a server that does not speak it",
         [&] { return websocket_failure(plain.url("wss", "127.0.0.1", "/feed" + query), ca.cert_pem()); },
         "stream truncated"},
        {"a QUIC host the resolver does not find", [&] { return quic_failure_of(unknown_host); },
         "Host not found"},
        {"a QUIC URL of another scheme",
         [&] { return quic_failure_of(quic_settings("QUIC://127.0.0.1:4433", ca.cert_pem())); },
         "unusable URL: QUIC URL must start with quic://"},
        {"a QUIC URL whose port is followed by a query",
         [&] { return quic_failure_of(quic_settings("quic://127.0.0.1:4433" + query, ca.cert_pem())); },
         "unusable URL: Invalid port '4433': invalid digit found in string"},
        {"a QUIC certificate the roots do not vouch for",
         [&] { return quic_failure_of(quic_settings(quic_untrusted.url(), quic_untrusted.ca_pem())); },
         "QUIC handshake failed"},
        {"a QUIC key the service refuses",
         [&] { return quic_failure_of(quic_settings(quic_checking.url(), quic_checking.ca_pem())); },
         "authentication rejected"},
    };

    FeedFixture fixture;
    std::vector<std::future<FeedError>> results;
    for (const ReasonCase& c : cases) {
        // Each attempt gets a strand of its own and all of them start here, so the test takes
        // about as long as its slowest case, not the sum of them.
        results.push_back(
            asio::co_spawn(asio::make_strand(fixture.runtime().executor()), c.attempt(), asio::use_future));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].failure);
        // Waiting with a limit makes a hung attempt fail the test; get() alone would block for
        // good.
        ASSERT_EQ(results[i].wait_for(20s), std::future_status::ready);
        const FeedError why = results[i].get();
        const std::string reason = failure_reason(why);
        EXPECT_EQ(reason, cases[i].reason) << why.code.message() << ": " << why.detail;
        EXPECT_EQ(reason.find(KEY), std::string::npos);
        // Searching for the parameter's name as well catches a reason that quotes the query with
        // the key cut out or altered.
        EXPECT_EQ(reason.find("api_key"), std::string::npos);
    }
}

}  // namespace
}  // namespace scanner::feed
