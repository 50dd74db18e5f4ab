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
// set-up steps (handshake, request_line) must be awaited on that strand.
// next_message(), close() and counters() may be used from any thread,
// next_message() by one caller at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feed/detail/quic_error.hpp"
#include "feed/detail/quic_stream_ledger.hpp"
#include "feed/detail/quic_target.hpp"
#include "feed/feed_source.hpp"

namespace scanner::feed {

// Application error code of every close the client makes itself.
inline constexpr std::uint64_t QUIC_CLOSE_CODE = 0;

class QuicEngine;

class QuicConnection {
public:
    // Creates the client side of a connection to target over the bound socket
    // and starts its I/O (the handshake begins at once). Fails with the
    // library's description (code QuicFeedErrc::handshake).
    static std::expected<QuicConnection, FeedError> create(boost::asio::ip::udp::socket socket,
                                                           const parse::QuicTarget& target,
                                                           const QuicClientConfig& config,
                                                           const QuicTransportLimits& limits = {});

    QuicConnection(QuicConnection&&) noexcept;
    QuicConnection& operator=(QuicConnection&&) noexcept;
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;
    // Closes the connection (code 0, no reason) unless close() came first,
    // and lets its I/O end.
    ~QuicConnection();

    // Waits for the handshake to complete, then starts the keep-alive PINGs;
    // or fails with the transport's description (certificate rejected, ALPN
    // refused, peer closed, idle time-out), code QuicFeedErrc::handshake.
    boost::asio::awaitable<std::expected<void, FeedError>> handshake();

    // The one request/reply exchange of the connection: opens a client
    // bidirectional stream (waiting while the server's stream limit allows
    // none), writes all of `request` on it without finishing it, and reads the
    // reply up to its first line feed. Yields the line without its line feed
    // (a carriage return before it stays); nothing after the line feed is
    // ever handed out. Fails (code QuicFeedErrc::auth_exchange) with the
    // transport's description when the stream cannot be opened or written,
    // "read_line failed: " and the description when the stream ends, is reset
    // or the connection fails before a line feed, and "Response too large"
    // once more than reply_limit bytes came without one.
    boost::asio::awaitable<std::expected<std::string, FeedError>> request_line(std::string_view request,
                                                                               std::size_t reply_limit);

    // The next finished message of the server's unidirectional streams, in
    // stream-number order, or the connection's error once it has failed (after
    // the messages that were finished before), code
    // QuicFeedErrc::connection_ended. A stream that is short, reset, or
    // announces more than message_limit yields nothing.
    boost::asio::awaitable<std::expected<std::string, FeedError>> next_message();

    // Closes the connection with an application error code and reason, sent
    // at once on the connection's strand (nothing is sent when the connection
    // is already gone).
    void close(std::uint64_t code, std::string_view reason);

    QuicConnectionCounters counters() const;

    // The server streams before the current one whose library objects are
    // still held (for tests of stream freeing).
    boost::asio::awaitable<std::vector<std::int64_t>> released_streams_still_held() const;

private:
    explicit QuicConnection(std::shared_ptr<QuicEngine> engine);

    std::shared_ptr<QuicEngine> engine_;
};

}  // namespace scanner::feed
