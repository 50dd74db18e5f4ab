// Why a feed connection attempt failed or ended, the same for every
// transport: the one error type the feed hands out, and its words for people.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>

namespace scanner::feed {

// Why a connection attempt failed or ended: a code to branch on and a detail
// for people reading tests; failure_reason gives the words for people.
struct FeedError {
    std::error_code code;  // what kind of failure (network, TLS, protocol, ...)
    std::string detail;    // the specifics, e.g. the server's close reason
    // The HTTP status of the server's answer when it declined the WebSocket
    // upgrade (401 for a key it refuses); 0 for every other failure.
    unsigned http_status = 0;
};

// The failures the feed layer itself decides on, the same for both transports:
// a URL it cannot use, a step of an attempt that ran past ATTEMPT_STEP_BOUND
// (feed/connect.hpp), an open connection that stopped answering.
enum class FeedErrc {
    unusable_url = 1,               // the detail is the URL parser's text
    tcp_connect_timed_out,          // no TCP connection within the bound
    tls_handshake_timed_out,        // the TLS handshake did not finish within the bound
    websocket_handshake_timed_out,  // no answer to the WebSocket upgrade within the bound
    quic_handshake_timed_out,       // the QUIC handshake did not finish within the bound
    auth_reply_timed_out,           // no QUIC authentication reply within the bound
    keep_alive_unanswered,          // nothing came back after the WebSocket keep-alive's ping
};
const std::error_category& feed_category();
std::error_code make_error_code(FeedErrc errc);

// Why the attempt failed, in the plain words a person reads: "Connection
// refused", "The WebSocket handshake was declined by the remote peer (HTTP
// 401)", "Host not found", "certificate verify failed", "unusable URL: " and
// the parser's text, "QUIC handshake failed", "no reply to keep-alive", "TLS
// handshake timed out" and the other bounds' texts; for anything else the
// description of the error's code. Never holds the API key, a URL's query or
// anything the server sent but its HTTP status. Thread-safe. The connection
// box and scanner-record's progress line show it.
std::string failure_reason(const FeedError& why);

}  // namespace scanner::feed

template <>
struct std::is_error_code_enum<scanner::feed::FeedErrc> : std::true_type {};
