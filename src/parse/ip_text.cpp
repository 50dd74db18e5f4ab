#include "parse/ip_text.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace scanner::feed {

namespace ip = boost::asio::ip;

std::optional<ip::address> parse_ipv4_text(std::string_view text) {
    const std::string owned(text);
    in_addr raw{};
    if (inet_pton(AF_INET, owned.c_str(), &raw) != 1) return std::nullopt;
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &raw, bytes.size());
    return ip::address(ip::address_v4(bytes));
}

std::optional<ip::address> parse_ipv6_text(std::string_view text) {
    const std::string owned(text);
    in6_addr raw{};
    if (inet_pton(AF_INET6, owned.c_str(), &raw) != 1) return std::nullopt;
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &raw, bytes.size());
    return ip::address(ip::address_v6(bytes));
}

std::optional<ip::address> parse_ip_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (auto v4 = parse_ipv4_text(text)) return v4;
    return parse_ipv6_text(text);
}

}  // namespace scanner::feed
