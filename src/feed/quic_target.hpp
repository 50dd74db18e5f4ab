// Where the QUIC feed connects and how it sets up TLS: the URL's address and
// server name, the TLS client settings, and the client's UDP socket.
// Every attempt calls these afresh; nothing is cached between attempts.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "feed/trust_roots.hpp"

namespace scanner::feed {

// Local address of the client's UDP socket: IPv4 wildcard, port chosen by the system.
inline constexpr std::string_view QUIC_LOCAL_BIND = "0.0.0.0:0";
// Receive buffer asked for on the local UDP socket (the system may grant less).
inline constexpr int QUIC_RECEIVE_BUFFER_SIZE = 4 * 1024 * 1024;
// The one application protocol the client offers.
inline constexpr std::string_view QUIC_ALPN = "tickstone-scanner";

// The result of parse_quic_url.
struct QuicTarget {
    // Where the client sends its packets.
    boost::asio::ip::udp::endpoint remote_address;
    // The name TLS verifies the certificate against: the host as written in the
    // URL, or the standard text form of a literal address (IPv6 without brackets).
    std::string server_name;
};

// A blocking name lookup: the first address of a host name with the port
// set, or the error text that ends the attempt.
using HostResolver = std::function<std::expected<boost::asio::ip::udp::endpoint, std::string>(
    const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo), first address in its order, whatever
// its family; "DNS resolution failed for '...': ..." or "No addresses found
// for '...'" when it has none. Blocks as long as the resolver takes.
std::expected<boost::asio::ip::udp::endpoint, std::string> resolve_with_system(const std::string& host,
                                                                               std::uint16_t port);

// Reads "quic://" followed by a literal socket address ("192.0.2.7:4433",
// "[2001:db8::7]:4433") or a host, a colon and a decimal port (0 to 65535,
// digits with an optional leading "+"). A host is resolved with `resolve` (the
// blocking system resolver unless a caller such as a test supplies another)
// and only its first address is used; a host that is itself an IP address text
// is taken as it is. A host holding a control byte (C0 or DEL) is refused and
// never reaches the resolver or the name check. The error texts are the ones
// the feed drops.
std::expected<QuicTarget, std::string> parse_quic_url(std::string_view url,
                                                      const HostResolver& resolve = resolve_with_system);

// Reads a literal socket address: dotted-decimal IPv4 or bracketed IPv6, a
// colon, and a decimal port without sign. No name resolution.
std::expected<boost::asio::ip::udp::endpoint, std::string> parse_socket_address(std::string_view text);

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
// roots unless a test injects its own CA). Fails with GnuTLS's description
// when the roots or the priority cannot be loaded, or when the settings lack
// the AES-128-GCM suite that QUIC's initial packets need.
std::expected<QuicClientConfig, std::string> build_quic_client_config(
    std::string_view trust_roots_pem = builtin_trust_roots_pem());

// A fresh non-blocking UDP socket bound to QUIC_LOCAL_BIND, asking for a
// QUIC_RECEIVE_BUFFER_SIZE receive buffer, or the system's description of why not.
std::expected<boost::asio::ip::udp::socket, std::string> open_quic_endpoint(
    const boost::asio::any_io_executor& executor);

}  // namespace scanner::feed
