// The session over a plain TCP stream, compiled on its own: each stream type's
// session is a large template instantiation.
#include "sim/sim_session.hpp"

namespace scanner::sim::session {

asio::awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<const SimOptions> options) {
    co_await serve_client(beast::tcp_stream(std::move(socket)), std::move(options));
}

}  // namespace scanner::sim::session
