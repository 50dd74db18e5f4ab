/*
 * Turns the start-up options into the transport choice, the WebSocket URL and the connection box's
 * texts; the composed URL holds the key in clear, so it passes through mask_api_key before
 * display.
 */
#include "main/entry.hpp"

#include <algorithm>

namespace scanner::app {

Transport choose_transport(std::string_view protocol) {
    return protocol == "quic" ? Transport::Quic : Transport::WebSocket;
}

std::string websocket_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string composed(url);
    if (!api_key) return composed;
    composed += url.find('?') == std::string_view::npos ? '?' : '&';
    composed += "api_key=";
    composed += *api_key;
    return composed;
}

std::string mask_api_key(std::string_view url) {
    constexpr std::string_view MEMBER = "api_key=";
    std::string masked;
    std::size_t copied = 0;
    for (std::size_t at = url.find(MEMBER); at != std::string_view::npos; at = url.find(MEMBER, at + 1)) {
        // Skips a match that only ends a longer name, such as "my_api_key=".
        if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&')) continue;
        const std::size_t value = at + MEMBER.size();
        // Without a delimiter the search gives npos, which min turns into the length:
        // "?api_key=abc" has value 9 and end 12.
        const std::size_t end = std::min(url.find_first_of("&#", value), url.size());
        if (end == value) continue;
        masked.append(url.substr(copied, value - copied));
        masked.append(API_KEY_MASK);
        copied = end;
    }
    masked.append(url.substr(copied));
    return masked;
}

std::string transport_text(std::string_view protocol) {
    // Asking choose_transport keeps this label in step with the transport that runs.
    if (choose_transport(protocol) == Transport::Quic) return "QUIC";
    if (protocol == "ws") return "WebSocket";
    return "WebSocket (--protocol \"" + std::string(protocol) + "\" selects it: only \"quic\" selects QUIC)";
}

}  // namespace scanner::app
