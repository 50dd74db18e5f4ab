// Where a host name points for a TCP connection, asked of the system resolver.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <string>
#include <vector>

#include "feed/feed_error.hpp"

namespace scanner::feed {

// Every IPv4 and IPv6 address the system resolver (getaddrinfo) gives for
// `host`, with `port` (decimal), in the resolver's order, which is the order
// to try them in. A failure carries the resolver's error as a code of Asio's
// netdb or system category and its description as the detail.
//
// Blocks as long as the resolver takes and cannot be cancelled: call it on a
// thread of its own (call_on_own_thread), never on a runtime worker.
// Thread-safe.
std::expected<std::vector<boost::asio::ip::tcp::endpoint>, FeedError> lookup_tcp_endpoints(
    const std::string& host, const std::string& port);

}  // namespace scanner::feed
