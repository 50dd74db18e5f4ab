// IP address texts as hosts are written: the one reader of address literals
// that both feed URL parsers, and the TLS name check, use.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace scanner::parse {

// Dotted-decimal IPv4, as the system reads it (inet_pton, which stops at a
// NUL byte); empty otherwise.
std::optional<boost::asio::ip::address> parse_ipv4_text(std::string_view text);

// IPv6 without brackets, as the system reads it (inet_pton, which stops at a
// NUL byte); empty otherwise.
std::optional<boost::asio::ip::address> parse_ipv6_text(std::string_view text);

// An IPv4 or IPv6 address text without brackets, as a host or a server name
// may be written; empty for anything else, a name and a text holding a NUL
// byte included.
std::optional<boost::asio::ip::address> parse_ip_text(std::string_view text);

}  // namespace scanner::parse
