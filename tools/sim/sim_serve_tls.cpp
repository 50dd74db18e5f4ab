// The session over TLS, compiled on its own: each stream type's session is a
// large template instantiation.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "sim/sim_session.hpp"

namespace scanner::sim::session {

asio::awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<const SimOptions> options,
                                std::shared_ptr<asio::ssl::context> tls) {
    beast::ssl_stream<beast::tcp_stream> tls_stream(beast::tcp_stream(std::move(socket)), *tls);
    beast::get_lowest_layer(tls_stream).expires_after(std::chrono::seconds(30));
    co_await tls_stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await serve_client(std::move(tls_stream), std::move(options));
}

}  // namespace scanner::sim::session
