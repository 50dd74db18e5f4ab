// The WebSocket feed: a "ws"/"wss" connection as a payload source, and the
// connect step the pipeline (feed/pipeline.hpp) runs it with.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feed/feed_source.hpp"
#include "feed/reconnect.hpp"

namespace scanner::feed {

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

// One open WebSocket connection. deliver_to() hands on every text, binary,
// ping, pong and close payload in arrival order: each data message before the
// next is read, so none waits anywhere but in the socket, and a control
// payload from inside the read that meets it, not held back until the next
// data message. The layer answers pings and closes itself; the connection's
// keep-alive pings a silent server. Use it on the strand it was opened on;
// destroying it closes the connection.
class WebSocketSource {
public:
    struct Connection;
    explicit WebSocketSource(std::shared_ptr<Connection> connection);
    WebSocketSource(WebSocketSource&&) noexcept;
    WebSocketSource& operator=(WebSocketSource&&) noexcept;
    ~WebSocketSource();

    boost::asio::awaitable<std::optional<FeedError>> deliver_to(PayloadTaker& take);

private:
    std::shared_ptr<Connection> connection_;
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

}  // namespace scanner::feed
