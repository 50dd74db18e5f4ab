// How the feed connects: the pause between attempts and the bound on each of
// their steps, and each transport's connect step with its settings (the
// WebSocket client and the QUIC client), one of which the program chooses.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "feed/feed_error.hpp"
#include "feed/feed_source.hpp"
#include "parse/quic_url.hpp"

namespace scanner::feed {

// How long a feed client waits after a failed attempt, and after a connection
// that ended, before it connects again. Fixed: no back-off, no jitter, no limit.
inline constexpr std::chrono::seconds RECONNECT_PAUSE{5};

// How long each step of an attempt may take: the TCP connect, the TLS
// handshake, the WebSocket opening handshake, the QUIC handshake and the QUIC
// authentication reply each end within it, or the attempt fails and the next
// one follows the pause. A peer that accepts a connection and then never
// answers (a hung server, a proxy in front of one) would otherwise hold the
// attempt for good: its kernel answers TCP keep-alive probes, and QUIC's idle
// time-out takes 30 s. A healthy service needs a few round trips per step,
// well under a second even across continents and a few seconds on a loaded
// path, so 10 s gives up on none that works, and a hung step costs 15 s with
// the pause. The same for every step, so that one figure says how long
// "connecting" can last per step.
inline constexpr std::chrono::seconds ATTEMPT_STEP_BOUND{10};

// The WebSocket client.

// The largest WebSocket message the client accepts, and so the largest single
// frame: 64 MiB, room for a snapshot of about 250,000 rows (100,000 rows are
// about 22 MB). This is the WebSocket transport's one message-size limit; the
// decoder has none of its own. A frame header announcing more, or fragments
// adding up to more, fail the read at once, before the payload is buffered;
// the connection then ends like on any other error and the next attempt
// follows the pause. Other layer limits: control frames carry at most 125
// bytes (RFC 6455); the server's handshake response must fit Beast's HTTP
// header limit (8 KiB); a text frame that is not UTF-8 is a protocol violation
// the layer itself fails the connection on, while binary, ping, pong and close
// payloads that are not UTF-8 are only skipped (the decoder refuses them).
// TLS is 1.2 or 1.3.
inline constexpr std::size_t WS_MESSAGE_MAX = 64 * 1024 * 1024;

// Capacity of the read buffer a connection keeps between messages; after a
// larger message the buffer is freed.
inline constexpr std::size_t WS_READ_BUFFER_RETAINED = 1024 * 1024;

// How the client tells a live connection from a dead one. A connection that
// is up and quiet stays up; one that nothing at all arrives on is failed.
struct WsTimeouts {
    // Silence after which the client pings the server (an RFC 6455 ping every
    // server answers). When nothing at all (message, ping or pong) arrives
    // within as long again, the connection has failed: a stopped peer, or a
    // path that drops everything, is noticed twice this long after the last
    // byte came. TCP keep-alive and the kernel's limit on unacknowledged data
    // use the same figures, for a path that dies while a ping is outstanding.
    std::chrono::milliseconds ping_after{15'000};
    // How long the closing handshake waits for the peer once the client has
    // ended the connection (a protocol violation, a message too large) or
    // answered the server's close; then the socket is closed.
    std::chrono::milliseconds close_wait{1'000};
    // How long each step of connecting may take: the TCP connect, the TLS
    // handshake and the WebSocket opening handshake each fail the attempt
    // when they run past it.
    std::chrono::milliseconds step_bound{ATTEMPT_STEP_BOUND};
};

// The WebSocket connect step: parses url (see parse_ws_url); resolves a host
// name with the system resolver on a thread of its own, so that no worker
// waits on it (an IP literal needs no lookup); connects over TCP, trying the
// addresses in the resolver's order; for "wss" runs TLS verifying the server
// against roots_pem (concatenated PEM certificates, and nothing else); and
// makes the opening handshake with only the headers RFC 6455 requires. Runs
// on the calling coroutine's executor (a strand); roots_pem must outlive the
// call. Cancelled while the lookup blocks, it leaves the lookup's thread to
// finish alone. The TCP connect, the TLS handshake and the opening handshake
// each end within timeouts.step_bound (the lookup has no limit of its own: it
// runs on its thread, and shutting down never waits for it); once open, the
// connection keeps the rest of `timeouts`. A declined upgrade fails with
// beast's upgrade_declined and the server's HTTP status.
boost::asio::awaitable<std::expected<WebSocketSource, FeedError>> connect_websocket(
    std::string url, std::string_view roots_pem, WsTimeouts timeouts = {});

// The WebSocket connect step, for run_feed and for anything else that wants
// the program's connections (the recorder): each call is one connect_websocket
// on url with trust_roots_pem, or the built-in web roots without it. The
// object must outlive the call's coroutine.
struct WebSocketConnect {
    std::string url;                             // "ws"/"wss", the API key already in its query
    std::optional<std::string> trust_roots_pem;  // replaces the built-in roots (tests inject their CA)
    WsTimeouts timeouts;                         // shorter in tests

    boost::asio::awaitable<std::expected<WebSocketSource, FeedError>> operator()() const;
};

// The QUIC client.

// Largest length a message stream's 4-byte prefix may announce (2,000,000,
// not 2 MiB).
inline constexpr std::uint64_t MAX_MESSAGE_LEN = 2'000'000;

// The QUIC client's limits, stated once: the transport parameters it
// announces, the windows the ledger gives streams, and the bounds of what the
// connection holds for its consumer. The ledger owns them; the connection
// reads them from it.
struct QuicTransportLimits {
    // Window of each server-opened unidirectional stream while it waits for
    // its turn (the announced initial window). Room for a usual update; a
    // larger message waits for its turn for the rest.
    std::uint64_t stream_window_waiting = 32 * 1024;
    // Window a server stream gets once its turn has come: the 4-byte prefix
    // and the largest message fit.
    std::uint64_t stream_window_current = 2 * 1024 * 1024;
    // Window of the client's own bidirectional stream (the authentication reply).
    std::uint64_t stream_window_bidi_local = 256 * 1024;
    // Connection-level window: bounds everything held for the server
    // (waiting streams, the stream being read, messages not yet consumed).
    // Given back as messages are consumed.
    std::uint64_t connection_window = 16 * 1024 * 1024;
    // Unidirectional streams the server may have open at once; raised by one
    // for each stream the client is done with. Waiting streams thus hold at
    // most (max_streams_uni - 1) x stream_window_waiting. That and the current
    // message must stay within half the connection window: the library tells
    // the server of given-back window only once half a window has come back,
    // so what the waiting streams hold must never keep it from getting there
    // (see fits_in_connection_window).
    std::uint64_t max_streams_uni = 100;
    // Idle time-out: the connection fails after this long without a packet
    // (the shorter of this and the server's, as QUIC negotiates it).
    std::uint64_t idle_timeout_ms = 30'000;
    // After this long without sending, the client sends a PING, which the
    // server acknowledges. A quiet market thus never idles a healthy
    // connection out, and a peer or path that has died stops acknowledging:
    // the idle time-out then ends the connection between idle_timeout_ms and
    // idle_timeout_ms + keep_alive_ms after the last packet came. A sixth of
    // the idle time-out leaves room for a lost PING or two, and keeps NAT
    // mappings (30 s at the least) alive; when the server announces a shorter
    // idle time-out, the PINGs come at a third of that instead.
    std::uint64_t keep_alive_ms = 5'000;
    // Largest length a message's prefix may announce; a longer one fails that
    // stream unread and costs its message only.
    std::uint64_t message_limit = MAX_MESSAGE_LEN;
    // Finished messages the queue to the consumer holds.
    std::size_t queue_capacity = 16;
    // How long a released stream that the server was asked to stop is kept
    // before it is freed anyway, so that the stop request (STOP_SENDING) can
    // be resent if lost; the library drops that frame once the stream is
    // gone. Far above any loss-recovery time of a live connection, and short
    // enough that few streams wait at any time.
    std::chrono::steady_clock::duration stop_grace = std::chrono::seconds(2);
};

// The system resolver (getaddrinfo) as a HostResolver: the first address in
// its order, whatever its family; "DNS resolution failed for '...': ..." or
// "No addresses found for '...'" when it has none. Blocks as long as the
// resolver takes (connect_quic calls it on a thread of its own).
std::expected<boost::asio::ip::udp::endpoint, std::string> resolve_with_system(const std::string& host,
                                                                               std::uint16_t port);

// Where and how the QUIC feed connects; the task keeps its own copy.
struct QuicFeedSettings {
    std::string quic_url;                        // parsed and resolved afresh on every attempt
    std::string api_key;                         // empty when none is configured
    std::optional<std::string> trust_roots_pem;  // replaces the built-in roots (tests inject their CA)
    parse::HostResolver resolve =
        resolve_with_system;     // the blocking name lookup, run on a thread of its own
    QuicTransportLimits limits;  // the connection's windows, queue and message limit
    // How long the handshake, and then the authentication reply, may take
    // each before the attempt fails; shorter in tests.
    std::chrono::milliseconds step_bound{ATTEMPT_STEP_BOUND};
};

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

// The connect step the program's options choose (app::choose_feed): one
// transport or the other, each with its own settings.
using FeedConnect = std::variant<WebSocketConnect, QuicConnect>;

}  // namespace scanner::feed
