// The codes of the QUIC feed's FeedError: what ended a connection attempt.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

#include "feed/feed_error.hpp"

namespace scanner::feed {

enum class QuicFeedErrc {
    bad_target = 1,    // the name lookup could not be started
    tls_settings,      // the TLS settings could not be built
    socket,            // the local UDP socket could not be opened
    handshake,         // the connection or its handshake failed
    auth_exchange,     // the authentication request or reply failed on the way
    auth_rejected,     // the reply lacks "ok"
    connection_ended,  // the connection closed, was lost or timed out while receiving
};
const std::error_category& quic_feed_category();
std::error_code make_error_code(QuicFeedErrc errc);

// A failed result of the QUIC feed: the code and what happened.
inline std::unexpected<FeedError> quic_failure(QuicFeedErrc errc, std::string detail) {
    return std::unexpected(FeedError{make_error_code(errc), std::move(detail)});
}

}  // namespace scanner::feed

template <>
struct std::is_error_code_enum<scanner::feed::QuicFeedErrc> : std::true_type {};
