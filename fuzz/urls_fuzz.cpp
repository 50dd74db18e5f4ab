// Both feed URL parsers on arbitrary text. The QUIC parser gets a resolver that
// answers every name with a loopback address, so no name ever reaches the
// system resolver. Checked: a usable WebSocket target holds nothing that could
// break the request line, the Host header, the resolver or the certificate
// check; the QUIC parser never hands a control byte or an address literal to
// its resolver; both are deterministic.
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "parse/quic_url.hpp"
#include "parse/ws_url.hpp"

namespace {

using namespace scanner::parse;
namespace ip = boost::asio::ip;

bool has_control_byte(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// Bytes that may not stand in a request line or a header value as sent.
bool has_space_or_control(std::string_view text) {
    for (char c : text) {
        if (c == ' ' || has_control_byte(std::string_view(&c, 1))) return true;
    }
    return false;
}

void check_ws(std::string_view url) {
    const auto target = parse_ws_url(url);
    const auto again = parse_ws_url(url);
    FUZZ_CHECK(target.has_value() == again.has_value());
    if (!target) {
        FUZZ_CHECK(!target.error().empty());
        return;
    }
    FUZZ_CHECK(target->secure == url.starts_with("wss:"));
    FUZZ_CHECK(target->secure || url.starts_with("ws:"));
    FUZZ_CHECK(!target->host.empty());
    FUZZ_CHECK(!has_control_byte(target->host));
    if (target->host_is_ip) {
        boost::system::error_code error;
        ip::make_address(target->host, error);
        FUZZ_CHECK(!error);
    }
    // A decimal port from 1 to 65535, written without a sign or leading zero.
    FUZZ_CHECK(!target->port.empty() && target->port.size() <= 5 && target->port.front() != '0');
    const long port = std::strtol(target->port.c_str(), nullptr, 10);
    FUZZ_CHECK(port >= 1 && port <= 65535 && std::to_string(port) == target->port);
    FUZZ_CHECK(!target->request_target.empty() && target->request_target.front() == '/');
    FUZZ_CHECK(!has_space_or_control(target->request_target));
    FUZZ_CHECK(!target->host_header.empty() && !has_space_or_control(target->host_header));
}

void check_quic(std::string_view url) {
    bool resolver_asked = false;
    const HostResolver resolver = [&](const std::string& host,
                                      std::uint16_t port) -> std::expected<ip::udp::endpoint, std::string> {
        resolver_asked = true;
        FUZZ_CHECK(!has_control_byte(host));
        // Address texts (as the system reads them) are taken as they are, never resolved.
        std::array<unsigned char, sizeof(in6_addr)> address{};
        FUZZ_CHECK(inet_pton(AF_INET, host.c_str(), address.data()) != 1);
        FUZZ_CHECK(inet_pton(AF_INET6, host.c_str(), address.data()) != 1);
        return ip::udp::endpoint(ip::address_v4::loopback(), port);
    };
    const auto target = parse_quic_url(url, resolver);
    FUZZ_CHECK(url.starts_with("quic://") || (!target && !resolver_asked));
    if (!target) {
        FUZZ_CHECK(!target.error().empty());
        return;
    }
    FUZZ_CHECK(!has_control_byte(target->server_name));
    // The port is the text after the last colon.
    const std::string_view port_text = url.substr(url.rfind(':') + 1);
    const long port = std::strtol(std::string(port_text).c_str(), nullptr, 10);
    FUZZ_CHECK(target->remote_address.port() == port);
    const auto again = parse_quic_url(url, resolver);
    FUZZ_CHECK(again && again->remote_address == target->remote_address &&
               again->server_name == target->server_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    check_ws(url);
    check_quic(url);
    return 0;
}
