/*
 * Turns address text into Boost.Asio addresses through inet_pton, with one template serving both
 * families; text that does not parse gives an empty optional, not an error.
 */
#include "parse/ip_text.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace scanner::parse {

namespace ip = boost::asio::ip;

namespace {

// The address of family `Family` (AF_INET with in_addr, AF_INET6 with
// in6_addr) that the system reads in `text`.
template <int Family, class Raw, class Address>
std::optional<ip::address> read_address(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    Raw raw{};
    if (inet_pton(Family, owned.c_str(), &raw) != 1) return std::nullopt;
    typename Address::bytes_type bytes;
    // Both sides keep network byte order, so nothing is swapped.
    std::memcpy(bytes.data(), &raw, bytes.size());
    return ip::address(Address(bytes));
}

}  // namespace

std::optional<ip::address> parse_ipv4_text(std::string_view text) {
    return read_address<AF_INET, in_addr, ip::address_v4>(text);
}

std::optional<ip::address> parse_ipv6_text(std::string_view text) {
    return read_address<AF_INET6, in6_addr, ip::address_v6>(text);
}

std::optional<ip::address> parse_ip_text(std::string_view text) {
    // Checked here because the conversion would accept a valid address followed by a NUL and
    // further text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (auto v4 = parse_ipv4_text(text)) return v4;
    return parse_ipv6_text(text);
}

}  // namespace scanner::parse
