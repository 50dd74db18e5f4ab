// Where a "ws"/"wss" feed URL points: what to resolve, verify and request.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace scanner::parse {

// One parsed WebSocket feed URL.
struct WsTarget {
    bool secure = false;      // true for "wss": TLS runs on the TCP connection
    std::string host;         // name or IP address to resolve and verify, without brackets
    bool host_is_ip = false;  // the host is an IPv4 or IPv6 literal (no SNI, verified as an IP)
    std::optional<boost::asio::ip::address> address;  // that literal's address; empty for a name
    std::string port;               // decimal TCP port: the URL's own, else 443 for "wss" and 80 for "ws"
    std::uint16_t port_number = 0;  // the same port as a number, 1 to 65535
    std::string host_header;        // value of the Host header: host and port as the URL writes them
    std::string request_target;     // path and query of the GET; "/" when the path is empty
};

// Parses an absolute URL (RFC 3986) whose scheme is exactly "ws" or "wss" and
// which names a host. User information and the fragment are ignored. A host
// that decodes to a control byte (C0 or DEL, e.g. %00 or %0d%0a) is refused.
// An IP literal is read into its address (parse_ip_text), so that nothing
// after the parser reads the host or the port again.
// Returns a description of what is wrong otherwise. Pure; thread-safe.
std::expected<WsTarget, std::string> parse_ws_url(std::string_view url);

}  // namespace scanner::parse
