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

}  // namespace scanner::app
