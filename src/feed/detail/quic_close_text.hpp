// The texts a QUIC connection ends with when the peer closed it or the QUIC
// library failed: pure functions of what the library reports, so every text
// can be checked without a peer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scanner::feed {

// The peer's CONNECTION_CLOSE as the library reports it.
struct PeerClose {
    bool application = false;  // an application close; otherwise a transport close
    std::uint64_t error_code = 0;
    std::string_view reason;  // the peer's reason bytes, possibly empty
};

// "closed by peer: application error 7: reason" or "closed by peer:
// transport error 296 (TLS alert: Bad certificate)": the kind and code, the
// TLS alert a transport crypto error carries, and the reason when there is one.
std::string peer_close_text(const PeerClose& close);

// A library error (ngtcp2's negative code) met while doing `where` ("receive",
// "send", "timer", "stream close"): a TLS failure names the alert the
// library reports ("TLS handshake failed: ..."), anything else reads
// "<where> failed: <the library's description>".
std::string library_error_text(int liberr, std::string_view where, std::uint8_t tls_alert);

// The idle time-out of a connection that heard nothing for idle_timeout_ms.
std::string idle_timeout_text(std::uint64_t idle_timeout_ms);

}  // namespace scanner::feed
