// A WebSocket feed connection as a source of payloads, for the recorder: the
// same URL rules, TLS verification and message limit as the program's client.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "feed/feed_source.hpp"

namespace scanner::record {

// One open connection. next() yields every text or binary message in arrival
// order (pings and closes are answered by the layer); the first failure or the
// server's close ends it. Releases the connection when destroyed.
class WsSource {
public:
    boost::asio::awaitable<feed::NextPayload> next();

    WsSource(WsSource&&) noexcept;
    WsSource& operator=(WsSource&&) noexcept;
    ~WsSource();

    struct Connection;  // the stream and what it needs, behind one pointer

private:
    friend boost::asio::awaitable<std::expected<WsSource, feed::FeedError>> connect_ws_source(
        std::string url, std::string_view trust_roots_pem);
    explicit WsSource(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

// Parses url ("ws"/"wss", the API key already in its query), resolves,
// connects, runs TLS for "wss" (verified against trust_roots_pem only) and the
// WebSocket handshake. Runs on the caller's executor.
boost::asio::awaitable<std::expected<WsSource, feed::FeedError>> connect_ws_source(
    std::string url, std::string_view trust_roots_pem);

static_assert(feed::PayloadSource<WsSource>);

}  // namespace scanner::record
