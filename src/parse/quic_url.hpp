// Where a "quic://" feed URL points: the remote address and the name TLS
// verifies. Every connection attempt parses the URL afresh; nothing is cached.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace scanner::parse {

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

// Reads "quic://" followed by a literal socket address ("192.0.2.7:4433",
// "[2001:db8::7]:4433") or a host, a colon and a decimal port (0 to 65535,
// digits with an optional leading "+"). A host is resolved with `resolve` (the
// feed gives the blocking system resolver, feed::resolve_with_system, unless
// a caller such as a test supplies another) and only its first address is used; a host that is itself an IP
// address text is taken as it is. A host holding a control byte (C0 or DEL) is refused and never reaches the
// resolver or the name check. The error texts are the ones the feed drops.
std::expected<QuicTarget, std::string> parse_quic_url(std::string_view url, const HostResolver& resolve);

// Reads a literal socket address: dotted-decimal IPv4 or bracketed IPv6, a
// colon, and a decimal port without sign. No name resolution.
std::expected<boost::asio::ip::udp::endpoint, std::string> parse_socket_address(std::string_view text);

}  // namespace scanner::parse
