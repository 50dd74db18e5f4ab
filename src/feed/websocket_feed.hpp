// The WebSocket feed client: keeps the store current from a "ws"/"wss" feed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "market/store.hpp"

namespace scanner::feed {

// The largest WebSocket message (and so the largest single frame) the client
// accepts: 64 MiB, room for a full snapshot of a few hundred thousand rows. A
// larger one fails the read, which ends the connection like any other error.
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
// task moves itself onto a strand of its own, so its operations never run
// concurrently. It holds the store's lock only inside apply_message and for the
// three writes of the flag, never while waiting. Destroying the io_context ends
// it wherever it waits.
boost::asio::awaitable<void> run_websocket_feed(std::string url, market::StoreHandle store,
                                                std::optional<std::string> trust_roots_pem = std::nullopt);

}  // namespace scanner::feed
