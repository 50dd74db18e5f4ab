// What every transport gives the feed pipeline: one connection attempt's
// source of payloads, and the sources of the two transports.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "feed/feed_error.hpp"

namespace scanner::feed {

// Takes one payload (a whole feed text) from a source, in arrival order;
// returning false ends the delivery.
using PayloadTaker = std::function<bool(std::string)>;

// An open connection as the pipeline sees it: deliver_to(take) hands every
// payload to `take` as it arrives, on the source's strand, until the
// connection ends, and then gives the failure that ended it; it gives nothing
// when `take` ended the delivery. Whatever `take` throws ends the connection
// and comes out of deliver_to. A source is delivered from once and releases
// its connection when destroyed.
template <class Source>
concept PayloadSource = std::movable<Source> && requires(Source& source, PayloadTaker& take) {
    { source.deliver_to(take) } -> std::same_as<boost::asio::awaitable<std::optional<FeedError>>>;
};

// The result of waiting for one payload, for a source that has them one at a time.
using NextPayload = std::expected<std::string, FeedError>;

// deliver_to for such a source: waits for each payload with `next` (a callable
// giving awaitable<NextPayload>) and hands it to `take`.
template <class Next>
boost::asio::awaitable<std::optional<FeedError>> deliver_each(Next next, PayloadTaker& take) {
    for (;;) {
        NextPayload payload = co_await next();
        if (!payload) co_return std::move(payload.error());
        if (!take(std::move(*payload))) co_return std::nullopt;
    }
}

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

// What a connection has done so far, for tests and benchmarks.
struct QuicConnectionCounters {
    std::uint64_t datagrams_received = 0;  // datagrams read from the socket
    std::uint64_t datagrams_sent = 0;      // datagrams written to the socket
    std::uint64_t messages_queued = 0;     // finished messages put into the queue
    std::uint64_t held_bytes = 0;          // message bytes held now (streams and queue)
    std::uint64_t peak_held_bytes = 0;     // the most message bytes ever held at once
};

class QuicConnection;

// An authenticated QUIC feed connection. next() yields the next message (one
// per server stream, in stream order, valid UTF-8) or, once the connection has
// ended, the error that ended it; a stream that is short, reset, too long or
// not UTF-8 costs its own message only. Closing (code 0, "done") happens when
// the connection ends or the source is destroyed.
class QuicSource {
public:
    explicit QuicSource(QuicConnection connection);
    QuicSource(QuicSource&&) noexcept;
    QuicSource& operator=(QuicSource&&) noexcept;
    ~QuicSource();

    boost::asio::awaitable<NextPayload> next();
    // next() for each message in turn, as the pipeline takes them.
    boost::asio::awaitable<std::optional<FeedError>> deliver_to(PayloadTaker& take);

    // The connection's counters (datagrams, held bytes), for tests and benchmarks.
    QuicConnectionCounters counters() const;

private:
    std::unique_ptr<QuicConnection> connection_;  // the feed layer's own (feed/detail)
};
static_assert(PayloadSource<QuicSource>);

}  // namespace scanner::feed
