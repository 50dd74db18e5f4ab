// The recorder's one link to the feed's transports: which source a connection
// attempt opens, chosen like scanner-tui chooses its client.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "feed/feed_source.hpp"
#include "record/record_options.hpp"
#include "record/ws_source.hpp"

namespace scanner::record {

// An open feed connection: next() yields each received payload.
using FeedConnection = WsSource;

// True when this build can record over the transport options select.
bool transport_supported(const RecordOptions& options);

// One connection attempt with the program's transport choice and URL rules:
// WebSocket to the URL with the API key as its "api_key" query member. Runs on
// the caller's executor.
boost::asio::awaitable<std::expected<FeedConnection, feed::FeedError>> connect_feed(
    const RecordOptions& options);

}  // namespace scanner::record
