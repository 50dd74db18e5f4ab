// The feed connection the options select, as one connect step. The program's
// feed task and the recorder both start from it, so they always agree on the
// transport, the endpoint and how the API key travels.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "feed/pipeline.hpp"

namespace scanner::app {

using FeedConnect = feed::FeedConnect;  // what feed::run_feed connects with

// QUIC when choose_transport says so: quic_url, with the key in the
// authentication line (quic_feed_settings). Otherwise WebSocket to
// websocket_url(url, api_key). Both verify against the built-in web roots.
FeedConnect choose_feed(std::string_view protocol, std::string_view url, std::string_view quic_url,
                        const std::optional<std::string>& api_key);

}  // namespace scanner::app
