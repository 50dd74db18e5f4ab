#include "feed/quic_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "feed/quic_feed.hpp"
#include "feed/quic_target.hpp"
#include "support/quic_peer_process.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using scanner::test_support::QuicPeerProcess;

// What a session saw of the server's streams.
struct StreamReport {
    std::map<std::string, std::int64_t> stream_of;  // message text (or "<failed>N") -> stream number
    // At the arrival of each named marker message: the earlier streams the
    // library still held.
    std::map<std::string, std::vector<std::int64_t>> held_at;
    std::string error;
};

// Connects to the peer, authenticates, then reads one message per server
// stream and releases it, until the message text equals last.
asio::awaitable<StreamReport> consume_streams(std::string url, std::string ca_pem,
                                              std::vector<std::string> markers, std::string last) {
    StreamReport report;
    auto target = parse_quic_url(url);
    auto config = build_quic_client_config(ca_pem);
    auto socket = open_quic_endpoint(co_await asio::this_coro::executor);
    if (!target || !config || !socket) {
        report.error = "set-up failed";
        co_return report;
    }
    auto created = QuicConnection::create(std::move(*socket), *target, *config);
    if (!created) {
        report.error = created.error();
        co_return report;
    }
    QuicConnection& quic = **created;
    if (auto done = co_await quic.handshake(); !done) {
        report.error = done.error();
        co_return report;
    }
    auto auth = co_await quic.open_bidi_stream();
    if (!auth || !co_await quic.write_all(*auth, format_auth_line("key"))) {
        report.error = "authentication request failed";
        co_return report;
    }
    for (std::byte byte{}; byte != std::byte{'\n'};) {
        if (!co_await quic.read_exact(*auth, {&byte, 1})) {
            report.error = "authentication reply failed";
            co_return report;
        }
    }

    std::vector<std::int64_t> released;
    for (;;) {
        auto stream = co_await quic.next_uni_stream();
        if (!stream) {
            report.error = stream.error();
            co_return report;
        }
        std::array<std::byte, 4> prefix{};
        std::string text = "<failed>" + std::to_string(*stream);
        if (co_await quic.read_exact(*stream, prefix)) {
            const auto length = (std::to_integer<std::size_t>(prefix[0]) << 24) |
                                (std::to_integer<std::size_t>(prefix[1]) << 16) |
                                (std::to_integer<std::size_t>(prefix[2]) << 8) |
                                std::to_integer<std::size_t>(prefix[3]);
            std::string body(length, '\0');
            if (co_await quic.read_exact(*stream, std::as_writable_bytes(std::span(body)))) text = body;
        }
        quic.release_uni_stream(*stream);
        report.stream_of[text] = *stream;
        if (std::find(markers.begin(), markers.end(), text) != markers.end()) {
            auto& held = report.held_at[text];
            for (const std::int64_t earlier : released) {
                if (quic.holds_library_stream(earlier)) held.push_back(earlier);
            }
        }
        released.push_back(*stream);
        if (text == last) break;
    }
    quic.close(QUIC_CLOSE_CODE, "done");
    co_return report;
}

StreamReport run_session(const QuicPeerProcess& peer, std::vector<std::string> markers, std::string last) {
    asio::io_context io;
    auto result =
        asio::co_spawn(io, consume_streams(peer.url(), peer.ca_pem(), std::move(markers), std::move(last)),
                       asio::use_future);
    io.run_for(30s);
    if (result.wait_for(0s) != std::future_status::ready) {
        StreamReport unfinished;
        unfinished.error = "session still running";
        return unfinished;
    }
    return result.get();
}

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
    const StreamReport report = run_session(peer, {"MARK1", "MARK2"}, "MARK2");
    ASSERT_EQ(report.error, "");
    ASSERT_TRUE(report.stream_of.contains("L"));
    ASSERT_TRUE(report.stream_of.contains("B"));
    EXPECT_FALSE(report.stream_of.contains("C"));
    EXPECT_EQ(report.stream_of.size(), 6u + 300u);

    // The reset stream went at once; the stopped one as soon as the server
    // answered the stop request with its reset.
    const auto& held_at_mark1 = report.held_at.at("MARK1");
    for (const char* name : {"<failed>", "L"}) {
        for (const auto& [text, stream] : report.stream_of) {
            if (!text.starts_with(name)) continue;
            EXPECT_EQ(std::count(held_at_mark1.begin(), held_at_mark1.end(), stream), 0) << text;
        }
    }
    EXPECT_EQ(report.held_at.at("MARK2"), std::vector<std::int64_t>{}) << "streams still held";
}

}  // namespace
}  // namespace scanner::feed
