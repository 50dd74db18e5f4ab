#include "record/feed_connection.hpp"

#include "feed/trust_roots.hpp"
#include "main/entry.hpp"

namespace scanner::record {

bool transport_supported(const RecordOptions& options) {
    return app::choose_transport(options.protocol) == app::Transport::WebSocket;
}

boost::asio::awaitable<std::expected<FeedConnection, feed::FeedError>> connect_feed(
    const RecordOptions& options) {
    co_return co_await connect_ws_source(app::websocket_url(options.url, options.api_key),
                                         feed::builtin_trust_roots_pem());
}

}  // namespace scanner::record
