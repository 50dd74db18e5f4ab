/*
 * Builds a connect step from the options without connecting; start_feed picks the feed task by the
 * alternative held.
 */
#include "main/feed_choice.hpp"

#include "main/entry.hpp"

namespace scanner::app {

FeedConnect choose_feed(std::string_view protocol, std::string_view url, std::string_view quic_url,
                        const std::optional<std::string>& api_key) {
    if (choose_transport(protocol) == Transport::Quic) {
        return feed::QuicConnect{feed::quic_feed_settings(std::string(quic_url), api_key)};
    }
    // No roots here selects the built-in ones; start_feed may still set others.
    return feed::WebSocketConnect{websocket_url(url, api_key), std::nullopt, feed::WsTimeouts{}};
}

}  // namespace scanner::app
