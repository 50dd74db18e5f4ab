// The bound on each step of a connection attempt, against real peers on
// loopback that never answer that step: the attempt fails within the bound
// with the step's reason, the next attempt follows the pause, and shutting
// down while a step hangs is immediate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "feed/pipeline.hpp"
#include "support/feed_fixture.hpp"
#include "support/quic_peer_process.hpp"
#include "support/silent_peers.hpp"
#include "support/test_pki.hpp"
#include "support/wait.hpp"
#include "support/ws_test_server.hpp"

namespace scanner::feed {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::FeedFixture;
using test_support::TEST_PAUSE;
using test_support::wait_until;

// The step bound in these tests, in place of the program's ten seconds.
constexpr std::chrono::milliseconds BOUND{500};

// A feed sink that notes when each attempt began and ended, and why it
// ended, for the test thread to read.
class AttemptLog {
public:
    struct Attempt {
        Clock::time_point started;
        std::optional<Clock::time_point> ended;
        std::string reason;  // failure_reason of the attempt's failure
    };

    bool connecting() {
        std::lock_guard lock(mutex_);
        attempts_.push_back(Attempt{Clock::now(), std::nullopt, ""});
        return true;
    }
    bool connected() { return true; }
    bool payload(std::string) { return true; }
    bool disconnected(const FeedError& why) {
        std::lock_guard lock(mutex_);
        attempts_.back().ended = Clock::now();
        attempts_.back().reason = failure_reason(why);
        return true;
    }

    std::vector<Attempt> attempts() const {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Attempt> attempts_;
};
static_assert(FeedSink<AttemptLog>);

// A peer that hangs one step, and the feed started against it on the
// fixture's runtime; gives whatever must stay alive for the test.
using StartFeed = std::function<std::shared_ptr<void>(FeedFixture&, AttemptLog&)>;

void websocket_attempts(FeedFixture& fixture, AttemptLog& log, std::string url,
                        std::optional<std::string> roots) {
    WsTimeouts timeouts;
    timeouts.step_bound = BOUND;
    fixture.spawn(run_feed(WebSocketConnect{std::move(url), std::move(roots), timeouts}, log, TEST_PAUSE));
}

void quic_attempts(FeedFixture& fixture, AttemptLog& log, const std::string& url, const std::string& roots) {
    QuicFeedSettings settings = quic_feed_settings(url, "key", roots);
    settings.step_bound = BOUND;
    fixture.spawn(run_feed(QuicConnect{std::move(settings)}, log, TEST_PAUSE));
}

struct BoundCase {
    const char* name;
    StartFeed start;
    const char* reason;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class AttemptStepBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(AttemptStepBound, EndsTheAttemptWithinTheBoundAndTheNextFollowsThePause) {
    AttemptLog log;
    FeedFixture fixture;
    const std::shared_ptr<void> peer = GetParam().start(fixture, log);

    ASSERT_TRUE(wait_until([&] { return log.attempts().size() >= 3; }, 15s));
    const std::vector<AttemptLog::Attempt> attempts = log.attempts();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("attempt " + std::to_string(i + 1));
        ASSERT_TRUE(attempts[i].ended.has_value());
        EXPECT_EQ(attempts[i].reason, GetParam().reason);
        const auto took = *attempts[i].ended - attempts[i].started;
        EXPECT_GE(took, BOUND);
        EXPECT_LT(took, BOUND + 1500ms);  // the steps before it, and room for a shared machine
        const auto pause = attempts[i + 1].started - *attempts[i].ended;
        EXPECT_GE(pause, TEST_PAUSE);
        EXPECT_LT(pause, TEST_PAUSE + 1s);
    }

    // The third attempt hangs in the same step: shutting down ends it at once.
    std::this_thread::sleep_for(BOUND / 4);
    ASSERT_FALSE(log.attempts().at(2).ended.has_value());
    const auto asked = Clock::now();
    fixture.runtime().shutdown();
    EXPECT_LT(Clock::now() - asked, 250ms);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AttemptStepBound,
    ::testing::Values(
        // SYNs to a listener whose accept queue is full are dropped: connect
        // waits as for a host that does not answer.
        BoundCase{"TcpConnect",
                  [](FeedFixture& fixture, AttemptLog& log) -> std::shared_ptr<void> {
                      auto listener = std::make_shared<test_support::FullTcpListener>();
                      websocket_attempts(fixture, log,
                                         "ws://127.0.0.1:" + std::to_string(listener->port()) + "/feed",
                                         std::nullopt);
                      return listener;
                  },
                  "TCP connect timed out"},
        // The kernel takes the connection and the ClientHello; nothing answers.
        BoundCase{"TlsHandshake",
                  [](FeedFixture& fixture, AttemptLog& log) -> std::shared_ptr<void> {
                      auto listener = std::make_shared<test_support::SilentTcpListener>();
                      const test_support::TestCa ca;
                      websocket_attempts(fixture, log,
                                         "wss://127.0.0.1:" + std::to_string(listener->port()) + "/feed",
                                         ca.cert_pem());
                      return listener;
                  },
                  "TLS handshake timed out"},
        // TLS completes and the upgrade request is read, but never answered.
        BoundCase{"WebSocketHandshake",
                  [](FeedFixture& fixture, AttemptLog& log) -> std::shared_ptr<void> {
                      const test_support::TestCa ca;
                      auto server = std::make_shared<test_support::ScriptedWsServer>(
                          test_support::Script{}, ca.issue("127.0.0.1"), "127.0.0.1",
                          test_support::UpgradeAnswer::never);
                      websocket_attempts(fixture, log, server->url("wss", "127.0.0.1"), ca.cert_pem());
                      return server;
                  },
                  "WebSocket handshake timed out"},
        // The Initial packets go to a socket nobody reads.
        BoundCase{"QuicHandshake",
                  [](FeedFixture& fixture, AttemptLog& log) -> std::shared_ptr<void> {
                      auto socket = std::make_shared<test_support::SilentUdpSocket>();
                      const test_support::TestCa ca;
                      quic_attempts(fixture, log, "quic://127.0.0.1:" + std::to_string(socket->port()),
                                    ca.cert_pem());
                      return socket;
                  },
                  "QUIC handshake timed out"},
        // The handshake completes and the peer reads the authentication line,
        // but sends no reply.
        BoundCase{"AuthenticationReply",
                  [](FeedFixture& fixture, AttemptLog& log) -> std::shared_ptr<void> {
                      auto peer = std::make_shared<test_support::QuicPeerProcess>(
                          std::vector<std::string>{"-reply-end", "never"});
                      quic_attempts(fixture, log, peer->url(), peer->ca_pem());
                      return peer;
                  },
                  "authentication reply timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanner::feed
