// How the QUIC feed sets up each connection attempt: the TLS client settings
// and the client's UDP socket, for the address and server name that
// parse_quic_url (parse/quic_url.hpp) reads from the URL. Every attempt calls
// these afresh; nothing is cached between attempts.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "feed/detail/trust_roots.hpp"
#include "feed/feed_error.hpp"
#include "parse/quic_url.hpp"

namespace scanner::feed {

// Local address of the client's UDP socket: IPv4 wildcard, port chosen by the system.
inline constexpr std::string_view QUIC_LOCAL_BIND = "0.0.0.0:0";
// Receive buffer asked for on the local UDP socket (the system may grant less).
inline constexpr int QUIC_RECEIVE_BUFFER_SIZE = 4 * 1024 * 1024;
// The one application protocol the client offers.
inline constexpr std::string_view QUIC_ALPN = "tickstone-scanner";

// TLS client settings for QUIC: TLS 1.3 only with GnuTLS's default ciphers and
// groups, server certificates verified against the given roots, no client
// certificate, ALPN exactly QUIC_ALPN (applied per session). The TLS library's
// objects stay inside the feed layer (feed/detail/quic_tls.hpp).
class QuicClientConfig {
public:
    struct Tls;  // the trusted roots and the TLS 1.3 priority

    explicit QuicClientConfig(std::unique_ptr<Tls> tls);
    QuicClientConfig(QuicClientConfig&&) noexcept;
    QuicClientConfig& operator=(QuicClientConfig&&) noexcept;
    ~QuicClientConfig();

    const Tls& tls() const { return *tls_; }

private:
    std::unique_ptr<Tls> tls_;
};

// Builds the client settings, trusting the PEM roots given (the built-in web
// roots unless a test injects its own CA). Fails (QuicFeedErrc::tls_settings)
// with GnuTLS's description
// when the roots or the priority cannot be loaded, or when the settings lack
// the AES-128-GCM suite that QUIC's initial packets need.
std::expected<QuicClientConfig, FeedError> build_quic_client_config(
    std::string_view trust_roots_pem = builtin_trust_roots_pem());

// A fresh non-blocking UDP socket bound to QUIC_LOCAL_BIND, asking for a
// QUIC_RECEIVE_BUFFER_SIZE receive buffer, or why not (QuicFeedErrc::socket,
// the system's description).
std::expected<boost::asio::ip::udp::socket, FeedError> open_quic_endpoint(
    const boost::asio::any_io_executor& executor);

}  // namespace scanner::feed
