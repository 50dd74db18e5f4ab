// Start-up decisions of the program entry: which transport runs, the URL the
// WebSocket client is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scanner::app {

enum class Transport { WebSocket, Quic };

// QUIC only for exactly "quic"; any other text, "QUIC" and "" included, is WebSocket.
Transport choose_transport(std::string_view protocol);

// The WebSocket URL with the API key as the query member "api_key": `url`
// unchanged without a key; otherwise `url`, then "&" if it holds a "?"
// anywhere or "?" if not, then "api_key=" and the key byte for byte, not
// percent-encoded.
std::string websocket_url(std::string_view url, const std::optional<std::string>& api_key);

// `url` as the user may see it: the value of every "api_key" query member
// (after "?" or "&") replaced by API_KEY_MASK, up to the next "&" or "#"; an
// empty value stays empty, so that a missing key still shows.
std::string mask_api_key(std::string_view url);

inline constexpr std::string_view API_KEY_MASK = "********";

// The transport as the connection box names it: "QUIC" or "WebSocket", with
// a note when `protocol` is neither "ws" nor "quic" (any other text, "QUIC"
// included, selects WebSocket).
std::string transport_text(std::string_view protocol);

}  // namespace scanner::app
