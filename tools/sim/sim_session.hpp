// One simulator client's session: read the upgrade request, check it, accept
// the WebSocket, then send the feed until the client leaves. Internal to the
// simulator.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <memory>
#include <string_view>

#include "sim/sim_options.hpp"

namespace boost::asio::ssl {
class context;
}

namespace scanner::sim::session {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Serves one accepted connection without TLS (sim_serve.cpp).
asio::awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<const SimOptions> options);

// Serves one accepted connection after a TLS handshake (sim_serve.cpp).
asio::awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<const SimOptions> options,
                                std::shared_ptr<asio::ssl::context> tls);

// The n-th undecodable text the bad-every fault mode sends, in turn.
std::string_view bad_message(std::size_t n);

// Whether the upgrade request may have the feed: the path, then the key.
http::status check_request(const http::request<http::string_body>& request, const SimOptions& options);

}  // namespace scanner::sim::session
