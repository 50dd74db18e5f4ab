#include "parse/quic_url.hpp"

#include <algorithm>

#include "parse/ip_text.hpp"

namespace scanner::parse {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view URL_PREFIX = "quic://";

// Reads a 16-bit decimal port the way a standard unsigned integer parser does:
// an optional single "+", then digits only; each reason names the first fault.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected("invalid digit found in string");
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::unexpected("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

// Digits only, at least one, at most 65535: the port of a literal socket address.
std::optional<std::uint16_t> parse_literal_port(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    auto port = parse_port(text);
    if (!port) return std::nullopt;
    return *port;
}

std::unexpected<std::string> resolution_failure(const std::string& host, std::string_view why) {
    return std::unexpected("DNS resolution failed for '" + host + "': " + std::string(why));
}

bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::expected<ip::udp::endpoint, std::string> resolve_first(const std::string& host, std::uint16_t port,
                                                            const HostResolver& resolve) {
    if (auto literal = parse_ip_text(host)) return ip::udp::endpoint(*literal, port);
    // A NUL would cut the name short in the C resolver and in the certificate
    // check; no other control byte belongs in a host name either.
    if (host.find('\0') != std::string::npos) return resolution_failure(host, "host contains a NUL byte");
    if (std::ranges::any_of(host, is_control_byte)) {
        return resolution_failure(host, "host contains a control byte");
    }
    return resolve(host, port);
}

}  // namespace

std::expected<ip::udp::endpoint, std::string> parse_socket_address(std::string_view text) {
    const auto invalid = std::unexpected(std::string("invalid socket address syntax"));
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return invalid;
        auto address = parse_ipv6_text(text.substr(1, close - 1));
        auto port = parse_literal_port(text.substr(close + 2));
        if (!address || !port) return invalid;
        return ip::udp::endpoint(*address, *port);
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return invalid;
    auto address = parse_ipv4_text(text.substr(0, colon));
    auto port = parse_literal_port(text.substr(colon + 1));
    if (!address || !port) return invalid;
    return ip::udp::endpoint(*address, *port);
}

std::expected<QuicTarget, std::string> parse_quic_url(std::string_view url, const HostResolver& resolve) {
    if (!url.starts_with(URL_PREFIX)) return std::unexpected("QUIC URL must start with quic://");
    const std::string_view rest = url.substr(URL_PREFIX.size());

    if (auto literal = parse_socket_address(rest)) {
        return QuicTarget{*literal, literal->address().to_string()};
    }

    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected("QUIC URL must include port: " + std::string(rest));
    }
    const std::string host(rest.substr(0, colon));
    const std::string_view port_text = rest.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) return std::unexpected("Invalid port '" + std::string(port_text) + "': " + port.error());

    auto address = resolve_first(host, *port, resolve);
    if (!address) return std::unexpected(address.error());
    return QuicTarget{*address, host};
}

}  // namespace scanner::parse
