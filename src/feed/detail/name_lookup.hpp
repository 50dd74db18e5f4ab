// Where a host name points, asked of the system resolver: the one lookup both
// transports use, and the form each of them takes it in.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <expected>
#include <string>
#include <vector>

#include "feed/feed_error.hpp"

namespace scanner::feed {

// Every IPv4 and IPv6 address the system resolver (getaddrinfo) gives for
// `host` and `port` (a decimal port, or a service name), for a socket of
// Protocol (tcp or udp), in the resolver's order, which is the order to try
// them in; none when it gives neither family. A failure carries the
// resolver's error as a code of Asio's netdb or system category, as Asio's
// own resolver reports it, and its description as the detail.
//
// Blocks as long as the resolver takes and cannot be cancelled: call it on a
// thread of its own (call_on_own_thread), never on a runtime worker.
// Thread-safe. The same holds for the two forms below.
template <class Protocol>
std::expected<std::vector<typename Protocol::endpoint>, FeedError> lookup_endpoints(const std::string& host,
                                                                                    const std::string& port);

// The WebSocket client's form: every address for a TCP connection. The
// detail of a failure starts with "resolve: "; a host with no address fails
// with Asio's host_not_found.
std::expected<std::vector<boost::asio::ip::tcp::endpoint>, FeedError> lookup_tcp_endpoints(
    const std::string& host, const std::string& port);

}  // namespace scanner::feed
