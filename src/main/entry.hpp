// Start-up decisions of the program entry: which transport runs, the URL the
// WebSocket client is given, and how many table rows one page holds.
#pragma once

#include <cstdint>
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

// Lines of the screen that are not table rows: header, body border, tab bar,
// the blank line under it, column header and footer.
inline constexpr std::uint16_t NON_ROW_LINES = 12;
// Page size used when the terminal size cannot be read.
inline constexpr std::uint16_t FALLBACK_PAGE_ROWS = 20;

// Table rows shown at a terminal `height` (lines), 0 when nothing is left for
// rows; FALLBACK_PAGE_ROWS when the height is unknown (a failed size query).
std::uint16_t page_rows(std::optional<std::uint16_t> height);

}  // namespace scanner::app
