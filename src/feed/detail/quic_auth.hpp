// The QUIC feed's authentication exchange as text: the one request line the
// client sends and the verdict on the one reply line it reads. Pure, so both
// can be checked without a peer; the connection carries the bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "feed/feed_error.hpp"

namespace scanner::feed {

// Longest accepted authentication reply line, its line feed not counted.
inline constexpr std::size_t AUTH_REPLY_LIMIT = 4096;

// The authentication request line: {"action":"auth","api_key":"KEY"} and a
// line feed. The key is escaped as a JSON string (quote, backslash and control
// characters), so no key can change the shape of the request.
std::string format_auth_line(std::string_view api_key);

// The verdict on the reply line (without its line feed): accepted when it is
// valid UTF-8 and holds "ok" (with its quotes) anywhere; otherwise the
// failure, QuicFeedErrc::auth_exchange "authentication reply is not valid
// UTF-8", or QuicFeedErrc::auth_rejected "QUIC auth failed: " and the reply.
std::expected<void, FeedError> auth_verdict(std::string_view reply);

}  // namespace scanner::feed
