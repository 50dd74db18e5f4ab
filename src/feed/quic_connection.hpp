// One client QUIC connection that runs its own I/O: a coroutine on the
// connection's strand reads datagrams, handles the library's timers,
// acknowledges and sends whatever is pending, whether or not anyone is
// waiting for data. The server's unidirectional streams become messages (one
// length-prefixed message per stream, in stream-number order) that wait in a
// bounded queue for the consumer; a consumer that falls behind holds the
// server back through flow control, while acknowledgements keep flowing.
//
// The QUIC library (ngtcp2) and the TLS session stay behind this interface.
//
// Threading: the socket given to create() must use a strand (or a
// single-threaded context); everything of the connection runs there. The
// set-up steps (handshake, open_bidi_stream, write_all, read_exact) must be
// awaited on that strand. next_message(), close() and counters() may be used
// from any thread, next_message() by one caller at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feed/quic_target.hpp"

namespace scanner::feed {

// Transport parameters the client announces, and the bounds of what it holds.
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
    // Largest length a message's prefix may announce; a longer one costs that
    // stream's message.
    std::uint64_t message_limit = 2'000'000;
    // Finished messages the queue to the consumer holds.
    std::size_t queue_capacity = 16;
};

// Whether waiting streams and the current message can never hold so much of
// the connection window that the server, blocked, never hears of more.
constexpr bool fits_in_connection_window(const QuicTransportLimits& limits) {
    return (limits.max_streams_uni - 1) * limits.stream_window_waiting + limits.stream_window_current <=
           limits.connection_window / 2;
}
static_assert(fits_in_connection_window(QuicTransportLimits{}));

// The PING interval for a connection whose negotiated idle time-out is
// idle_timeout_ms (the shorter of the client's and the server's; 0 for none).
constexpr std::uint64_t keep_alive_interval_ms(const QuicTransportLimits& limits,
                                               std::uint64_t idle_timeout_ms) {
    if (idle_timeout_ms == 0) return limits.keep_alive_ms;
    const std::uint64_t third = idle_timeout_ms / 3;
    return third < limits.keep_alive_ms ? (third == 0 ? 1 : third) : limits.keep_alive_ms;
}
static_assert(keep_alive_interval_ms(QuicTransportLimits{}, 30'000) == 5'000);
static_assert(keep_alive_interval_ms(QuicTransportLimits{}, 9'000) == 3'000);

// What a connection has done so far, for tests and benchmarks.
struct QuicConnectionCounters {
    std::uint64_t datagrams_received = 0;  // datagrams read from the socket
    std::uint64_t datagrams_sent = 0;      // datagrams written to the socket
    std::uint64_t messages_queued = 0;     // finished messages put into the queue
    std::uint64_t held_bytes = 0;          // message bytes held now (streams and queue)
    std::uint64_t peak_held_bytes = 0;     // the most message bytes ever held at once
};

class QuicConnection {
public:
    // Creates the client side of a connection to target over the bound socket
    // and starts its I/O (the handshake begins at once). Fails with the
    // library's description.
    static std::expected<QuicConnection, std::string> create(boost::asio::ip::udp::socket socket,
                                                             const QuicTarget& target,
                                                             const QuicClientConfig& config,
                                                             const QuicTransportLimits& limits = {});

    QuicConnection(QuicConnection&&) noexcept;
    QuicConnection& operator=(QuicConnection&&) noexcept;
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;
    // Closes the connection (code 0, no reason) unless close() came first,
    // and lets its I/O end.
    ~QuicConnection();

    // Waits for the handshake to complete, or fails with the transport's
    // description (certificate rejected, ALPN refused, peer closed, idle time-out).
    boost::asio::awaitable<std::expected<void, std::string>> handshake();

    // Opens a client bidirectional stream, waiting while the server's stream
    // limit does not allow one.
    boost::asio::awaitable<std::expected<std::int64_t, std::string>> open_bidi_stream();

    // Hands all bytes to the stream's send side and waits until the library
    // has taken them (it keeps them for resending).
    boost::asio::awaitable<std::expected<void, std::string>> write_all(std::int64_t stream_id,
                                                                       std::string_view bytes);

    // Reads exactly destination.size() bytes from the client's bidirectional
    // stream. Fails when the stream ends or is reset before that many bytes
    // came, or the connection fails.
    boost::asio::awaitable<std::expected<void, std::string>> read_exact(std::int64_t stream_id,
                                                                        std::span<std::byte> destination);

    // The next finished message of the server's unidirectional streams, in
    // stream-number order, or the connection's error once it has failed (after
    // the messages that were finished before). A stream that is short, reset,
    // or announces more than message_limit yields nothing.
    boost::asio::awaitable<std::expected<std::string, std::string>> next_message();

    // Closes the connection with an application error code and reason, sent
    // at once on the connection's strand (nothing is sent when the connection
    // is already gone).
    void close(std::uint64_t code, std::string_view reason);

    QuicConnectionCounters counters() const;

    // The server streams before the current one whose library objects are
    // still held (for tests of stream freeing).
    boost::asio::awaitable<std::vector<std::int64_t>> released_streams_still_held() const;

    struct Impl;

private:
    explicit QuicConnection(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> impl_;
};

}  // namespace scanner::feed
