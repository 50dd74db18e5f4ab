// The WebSocket feed client: keeps the store current from a "ws"/"wss" feed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "market/store.hpp"

namespace scanner::feed {

// The largest WebSocket message the client accepts, and so the largest single
// frame: 64 MiB, room for a snapshot of about 250,000 rows (100,000 rows are
// about 22 MB). A frame header announcing more, or fragments adding up to more,
// fail the read at once, before the payload is buffered; the connection then
// ends like on any other error and the next attempt follows RECONNECT_PAUSE
// later. Other layer limits: control frames carry at most 125 bytes (RFC 6455);
// the server's handshake response must fit Beast's HTTP header limit (8 KiB);
// a text frame that is not UTF-8 is a protocol violation the layer itself
// fails the connection on, while binary, ping, pong and close payloads that
// are not UTF-8 are only skipped. TLS is 1.2 or 1.3.
inline constexpr std::size_t WS_MESSAGE_MAX = 64 * 1024 * 1024;

// The feed task: connects to url, hands every received text, binary, ping,
// pong and close payload that is valid UTF-8 to market::apply_message, and keeps
// the store's connected flag true exactly while a connection is open. After any
// failure or end of a connection it waits RECONNECT_PAUSE and connects again,
// forever; it never returns by itself and reports nothing. The URL is parsed
// afresh on every attempt (see parse_ws_url).
//
// For "wss" the server's certificate is verified against trust_roots_pem, a set
// of concatenated PEM certificates, and nothing else; without it the built-in
// web roots are used (tests pass their own authority).
//
// Start it with co_spawn on any executor of a multi-threaded io_context: the
// task moves its network operations onto a strand of its own and decodes and
// applies each message on the executor it was started on, while the next
// message is read. Messages still reach the store one at a time, in arrival
// order. It holds the store's lock only inside apply_message and for the
// three writes of the flag, never while waiting. Destroying the io_context ends
// it wherever it waits.
boost::asio::awaitable<void> run_websocket_feed(std::string url, market::StoreHandle store,
                                                std::optional<std::string> trust_roots_pem = std::nullopt);

}  // namespace scanner::feed
