/*
 * Turns option text into a transport choice and a WebSocket URL, validating neither.
 */
#include "main/entry.hpp"

namespace scanner::app {

Transport choose_transport(std::string_view protocol) {
    return protocol == "quic" ? Transport::Quic : Transport::WebSocket;
}

std::string websocket_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string composed(url);
    if (!api_key) return composed;
    // With key "k", "/p?x=1" ends as "/p?x=1&api_key=k" and "/p" as "/p?api_key=k".
    composed += url.find('?') == std::string_view::npos ? '?' : '&';
    composed += "api_key=";
    composed += *api_key;
    return composed;
}

}  // namespace scanner::app
