// The QUIC feed client: keeps the store current from the service's QUIC
// endpoint and keeps its connected flag honest, reconnecting forever.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "market/store.hpp"

namespace scanner::feed {

// Longest accepted authentication reply line, its line feed not counted.
inline constexpr std::size_t AUTH_REPLY_LIMIT = 4096;
// Largest length a message stream's 4-byte prefix may announce.
inline constexpr std::size_t MAX_MESSAGE_LEN = 2'000'000;
// Application error code of every close the client makes itself.
inline constexpr std::uint64_t QUIC_CLOSE_CODE = 0;

// The authentication request line: {"action":"auth","api_key":"KEY"} and a
// line feed. The key is escaped as a JSON string (quote, backslash and control
// characters), so no key can change the shape of the request.
std::string format_auth_line(std::string_view api_key);

// One connection attempt, in order: parse and resolve the URL, build the TLS
// settings, open the UDP socket, handshake, send the authentication line, read
// the reply (set connected on "ok"), then hand one message per server stream
// to apply_message until the connection fails. Returns the error that ended it;
// an attempt never ends otherwise. trust_roots_pem replaces the built-in roots
// (tests inject their own CA). The store must outlive the attempt.
//
// Run it on a strand: everything of the connection runs on the executor it is
// started on. Messages are decoded and applied on apply_executor (a plain
// executor of the same io_context), each while the next one is read, and
// still reach the store one at a time in stream order.
boost::asio::awaitable<std::string> run_quic_attempt(std::string quic_url, std::string api_key,
                                                     market::SharedStore& store,
                                                     boost::asio::any_io_executor apply_executor,
                                                     std::optional<std::string> trust_roots_pem);

// The feed task: forever set connected false, run one attempt on a strand of
// its own, set connected false, drop the error and sleep the reconnect pause.
// Never returns by itself; it stops at whichever await point it is in when its
// runtime shuts down. trust_roots_pem is for tests only.
boost::asio::awaitable<void> run_quic_feed(std::string quic_url, std::optional<std::string> api_key,
                                           market::StoreHandle store,
                                           std::optional<std::string> trust_roots_pem = std::nullopt);

}  // namespace scanner::feed
