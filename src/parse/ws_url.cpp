#include "parse/ws_url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <cstdint>

#include "parse/ip_text.hpp"

namespace scanner::parse {
namespace {

bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::expected<WsTarget, std::string> parse_ws_url(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected("not an absolute URL: " + parsed.error().message());
    const boost::urls::url_view& view = *parsed;

    WsTarget target;
    const std::string_view scheme = view.scheme();
    if (scheme == "wss") {
        target.secure = true;
    } else if (scheme != "ws") {
        return std::unexpected("the scheme is not \"ws\" or \"wss\"");
    }
    if (!view.has_authority()) return std::unexpected("the URL names no host");

    switch (view.host_type()) {
        case boost::urls::host_type::name:
            target.host = view.host_name();
            break;
        case boost::urls::host_type::ipv4:
        case boost::urls::host_type::ipv6:
            target.host = view.host_address();  // IPv6 without its brackets
            target.host_is_ip = true;
            target.address = parse_ip_text(target.host);
            if (!target.address) return std::unexpected("the URL's host is not a name or an IP address");
            break;
        default:
            return std::unexpected("the URL's host is not a name or an IP address");
    }
    if (target.host.empty()) return std::unexpected("the URL names no host");
    // A decoded %00 would cut the name short in the C resolver and in the
    // certificate check; no other control byte (%0d%0a, %7f) belongs in a
    // host either, and none may reach the resolver or the name check.
    if (std::ranges::any_of(target.host, is_control_byte)) {
        return std::unexpected("the host name holds a control byte");
    }

    const std::string_view port = view.port();
    if (port.empty()) {
        target.port_number = target.secure ? 443 : 80;
        target.port = std::to_string(target.port_number);
    } else {
        std::uint16_t number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error != std::errc{} || end != port.data() + port.size() || number == 0) {
            return std::unexpected("the port is not a number from 1 to 65535");
        }
        target.port_number = number;
        target.port = std::to_string(number);
    }

    target.host_header = view.encoded_host_and_port();
    if (view.has_port() && port.empty()) target.host_header.pop_back();  // "host:" means no port

    // After an authority the path is empty or starts with "/". Boost.URL 1.81
    // lets "host:http/" or "host:80:1/" through with the rest as a rootless
    // path; such a URL is malformed, not a request for "http/".
    target.request_target = view.encoded_path();
    if (target.request_target.empty()) {
        target.request_target = "/";
    } else if (target.request_target.front() != '/') {
        return std::unexpected("the URL's authority is malformed");
    }
    if (view.has_query()) {
        target.request_target += '?';
        target.request_target += view.encoded_query();
    }
    return target;
}

}  // namespace scanner::parse
