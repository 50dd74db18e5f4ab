#include "feed/detail/quic_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "feed/connect.hpp"
#include "feed/detail/quic_auth.hpp"
#include "feed/detail/quic_target.hpp"
#include "support/quic_peer_process.hpp"

// GCC 12 pairs the inlined allocation of an Asio awaitable frame (its
// recycling allocator) with the wrong deallocation when it checks
// consume_messages; the frame is allocated and freed by Asio alike.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using scanner::test_support::QuicPeerProcess;

// What a session saw of the server's messages.
struct StreamReport {
    std::vector<std::string> messages;  // in the order they came
    // At the arrival of each named marker message: the earlier streams the
    // library still held.
    std::map<std::string, std::vector<std::int64_t>> held_at;
    QuicConnectionCounters counters;
    QuicConnectionCounters stall_start;  // counters when the consumer stopped taking messages
    QuicConnectionCounters stall_end;    // and when it went on
    std::string error;
};

// How the test consumer takes messages.
struct Consumer {
    std::vector<std::string> markers;  // messages at which to note the streams still held
    std::string last;                  // the message after which to stop
    std::size_t count = SIZE_MAX;      // or the number of messages after which to stop
    QuicTransportLimits limits;
    std::size_t stall_after = SIZE_MAX;  // stop taking messages after this many
    std::chrono::milliseconds stall = 0ms;
};

// Connects to the peer and authenticates, on the connection's strand.
asio::awaitable<std::expected<void, std::string>> set_up(QuicConnection& quic) {
    if (auto done = co_await quic.handshake(); !done) co_return std::unexpected(done.error().detail);
    const std::string request = format_auth_line("key");
    if (!co_await quic.request_line(request, AUTH_REPLY_LIMIT)) {
        co_return std::unexpected("authentication exchange failed");
    }
    co_return std::expected<void, std::string>{};
}

// Connects, authenticates, then takes messages until the message text equals
// the consumer's last one.
asio::awaitable<StreamReport> consume_messages(std::string url, std::string ca_pem, Consumer consumer) {
    StreamReport report;
    auto target = parse::parse_quic_url(url, resolve_with_system);
    auto config = build_quic_client_config(ca_pem);
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto socket = open_quic_endpoint(strand);
    if (!target || !config || !socket) {
        report.error = "set-up failed";
        co_return report;
    }
    auto created = QuicConnection::create(std::move(*socket), *target, *config, consumer.limits);
    if (!created) {
        report.error = created.error().detail;
        co_return report;
    }
    QuicConnection& quic = *created;
    if (auto ready = co_await asio::co_spawn(strand, set_up(quic), asio::use_awaitable); !ready) {
        report.error = ready.error();
        co_return report;
    }

    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        if (report.messages.size() == consumer.stall_after) {
            report.stall_start = quic.counters();
            timer.expires_after(consumer.stall);
            co_await timer.async_wait(asio::use_awaitable);
            report.stall_end = quic.counters();
        }
        auto message = co_await quic.next_message();
        if (!message) {
            report.error = message.error().detail;
            break;
        }
        report.messages.push_back(*message);
        if (std::find(consumer.markers.begin(), consumer.markers.end(), *message) != consumer.markers.end()) {
            report.held_at[*message] = co_await quic.released_streams_still_held();
        }
        if (*message == consumer.last || report.messages.size() == consumer.count) break;
    }
    report.counters = quic.counters();
    quic.close(QUIC_CLOSE_CODE, "done");
    co_return report;
}

StreamReport run_session(const QuicPeerProcess& peer, Consumer consumer, std::chrono::seconds timeout = 30s) {
    asio::io_context io;
    auto result = asio::co_spawn(io, consume_messages(peer.url(), peer.ca_pem(), std::move(consumer)),
                                 asio::use_future);
    io.run_for(timeout);
    if (result.wait_for(0s) != std::future_status::ready) {
        StreamReport unfinished;
        unfinished.error = "session still running";
        return unfinished;
    }
    return result.get();
}

// Stream numbers of the server's unidirectional streams in plan order.
std::int64_t plan_stream(int index) { return 3 + 4 * index; }

// Every way a server stream can end for the client (read to its end, left with
// a second message unread, reset by the server, stopped by the client while
// the server kept it open, and a long run of streams) ends with the library's
// stream object freed, so a long session's memory stays flat.
TEST(QuicConnection, ReleasedServerStreamsAreFreed) {
    const std::string plan =
        "msg A\n"
        "two B || C\n"
        "reset 500 R\n"
        "lingering 5000 L\n"  // ends only long after the client released it
        "sleep 300\n"
        "msg MARK1\n"
        "flood 300 1 F\n"
        "sleep 2500\n"  // beyond the time a stopped stream is kept for
        "msg MARK2\n";
    QuicPeerProcess peer({"-after-plan", "hold"}, plan);
    Consumer consumer;
    consumer.markers = {"MARK1", "MARK2"};
    consumer.last = "MARK2";
    const StreamReport report = run_session(peer, consumer);
    ASSERT_EQ(report.error, "");
    ASSERT_EQ(report.messages.size(), 5u + 300u);
    EXPECT_EQ(std::vector<std::string>(report.messages.begin(), report.messages.begin() + 4),
              (std::vector<std::string>{"A", "B", "L", "MARK1"}));

    // The reset stream went at once; the stopped one as soon as the server
    // answered the stop request with its reset.
    const auto& held_at_mark1 = report.held_at.at("MARK1");
    for (const std::int64_t stream : {plan_stream(2), plan_stream(3)}) {
        EXPECT_EQ(std::count(held_at_mark1.begin(), held_at_mark1.end(), stream), 0) << stream;
    }
    const std::int64_t mark2 = plan_stream(5 + 300);
    std::vector<std::int64_t> held_before_mark2;
    for (const std::int64_t stream : report.held_at.at("MARK2")) {
        if (stream < mark2) held_before_mark2.push_back(stream);
    }
    EXPECT_EQ(held_before_mark2, std::vector<std::int64_t>{}) << "streams still held";
}

// A peer that opens 100 streams of 2,000,000-byte messages and writes them
// all at once, the last-numbered first, cannot make the client hold more
// than its connection window plus one message; every message still comes,
// in stream order.
TEST(QuicConnection, HostilePeerCannotMakeTheClientHoldMoreThanItsWindow) {
    QuicPeerProcess peer({"-after-plan", "hold"}, "hostile 100 2000000\n");
    Consumer consumer;
    consumer.count = 100;
    const QuicTransportLimits& limits = consumer.limits;
    const StreamReport report = run_session(peer, consumer, 120s);
    ASSERT_EQ(report.error, "");
    ASSERT_EQ(report.messages.size(), 100u);
    for (std::size_t i = 0; i < report.messages.size(); ++i) {
        EXPECT_EQ(report.messages[i].size(), 2'000'000u);
        EXPECT_TRUE(report.messages[i].starts_with("#" + std::to_string(i) + " ")) << i;
    }
    EXPECT_LE(report.counters.peak_held_bytes, limits.connection_window + limits.message_limit);
    EXPECT_GT(report.counters.peak_held_bytes, limits.message_limit) << "the streams were not interleaved";
}

// A consumer that takes no message for 2 s: the connection keeps
// acknowledging on its own, the server is held back by flow control (the
// client holds at most its window), the connection stays up, and every
// message still comes once the consumer goes on.
TEST(QuicConnection, AStalledConsumerHoldsTheServerBackWhileAcknowledgementsFlow) {
    QuicPeerProcess peer({"-after-plan", "hold"}, "flood 3000 100 T\n");
    Consumer consumer;
    consumer.count = 3000;
    consumer.stall_after = 1;
    consumer.stall = 2s;
    const QuicTransportLimits& limits = consumer.limits;
    const StreamReport report = run_session(peer, consumer, 120s);
    // The flood's messages are updates; the last one prices T0 at 3000.5.
    ASSERT_EQ(report.messages.size(), 3000u) << report.error;
    EXPECT_NE(report.messages.back().find(R"("last":3000.5)"), std::string::npos);
    EXPECT_GT(report.stall_end.datagrams_sent, report.stall_start.datagrams_sent)
        << "nothing was acknowledged while the consumer stalled";
    EXPECT_GT(report.stall_end.held_bytes, limits.connection_window / 2) << "the server was not sending";
    EXPECT_LE(report.counters.peak_held_bytes, limits.connection_window);
    EXPECT_EQ(peer.lines_with("accept ").size(), 1u);
}

}  // namespace
}  // namespace scanner::feed
