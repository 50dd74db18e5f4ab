// The QUIC feed client: connects to the service's QUIC endpoint,
// authenticates with one JSON line, and hands on one message per stream the
// server opens; the pipeline (feed/pipeline.hpp) runs it with QuicConnect.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "feed/feed_source.hpp"
#include "feed/quic_connection.hpp"
#include "feed/quic_error.hpp"
#include "feed/quic_stream_ledger.hpp"
#include "feed/quic_target.hpp"
#include "feed/reconnect.hpp"

namespace scanner::feed {

// Application error code of every close the client makes itself.
inline constexpr std::uint64_t QUIC_CLOSE_CODE = 0;

// Where and how the QUIC feed connects; the task keeps its own copy.
struct QuicFeedSettings {
    std::string quic_url;                        // parsed and resolved afresh on every attempt
    std::string api_key;                         // empty when none is configured
    std::optional<std::string> trust_roots_pem;  // replaces the built-in roots (tests inject their CA)
    HostResolver resolve = resolve_with_system;  // the blocking name lookup, run on a thread of its own
    QuicTransportLimits limits;                  // the connection's windows, queue and message limit
    // How long the handshake, and then the authentication reply, may take
    // each before the attempt fails; shorter in tests.
    std::chrono::milliseconds step_bound{ATTEMPT_STEP_BOUND};
};

// An authenticated QUIC feed connection. next() yields the next message (one
// per server stream, in stream order, valid UTF-8) or, once the connection has
// ended, the error that ended it; a stream that is short, reset, too long or
// not UTF-8 costs its own message only. Closing (code 0, "done") happens when
// the connection ends or the source is destroyed.
class QuicSource {
public:
    explicit QuicSource(QuicConnection connection);
    QuicSource(QuicSource&&) noexcept = default;
    QuicSource& operator=(QuicSource&&) noexcept = default;
    ~QuicSource();

    boost::asio::awaitable<NextPayload> next();
    // next() for each message in turn, as the pipeline takes them.
    boost::asio::awaitable<std::optional<FeedError>> deliver_to(PayloadTaker& take);

    // The connection's counters (datagrams, held bytes), for tests and benchmarks.
    QuicConnectionCounters counters() const { return connection_.counters(); }

private:
    QuicConnection connection_;
};
static_assert(PayloadSource<QuicSource>);

// One connection attempt up to the authenticated connection, in order: parse
// the URL and resolve its host (on a thread of its own, so no worker waits on
// the resolver), build the TLS settings, open the UDP socket, handshake, send
// the authentication line and read the reply. The connection runs on a strand
// of its own made from the caller's executor. The handshake and the exchange
// up to the reply each end within settings.step_bound (FeedErrc's
// quic_handshake_timed_out, auth_reply_timed_out), closing the connection.
// An unusable URL fails with FeedErrc::unusable_url, a host the resolver
// does not find with Asio's host_not_found, its text the detail. The error
// texts are those the feed drops ("QUIC URL must start with quic://",
// "read_line failed: ...", "Response too large", "QUIC auth failed: ..."); a
// failed verdict closes the connection with "auth-failed".
boost::asio::awaitable<std::expected<QuicSource, FeedError>> connect_quic(QuicFeedSettings settings);

// The QUIC connect step, for run_feed and for anything else that wants the
// program's connections (the recorder): each call is one connect_quic with a
// copy of the settings. The object must outlive the call's coroutine.
struct QuicConnect {
    QuicFeedSettings settings;

    boost::asio::awaitable<std::expected<QuicSource, FeedError>> operator()() const;
};

// The settings the program's options give: their QUIC URL and key (an absent
// key is sent as the empty one), the system resolver, the default limits, and
// the built-in roots unless trust_roots_pem replaces them.
QuicFeedSettings quic_feed_settings(std::string quic_url, const std::optional<std::string>& api_key,
                                    std::optional<std::string> trust_roots_pem = std::nullopt);

}  // namespace scanner::feed
