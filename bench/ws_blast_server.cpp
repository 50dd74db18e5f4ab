/*
 * Sends a run of messages to one WebSocket client over loopback, plain or with TLS. The
 * constructor listens, queues the serving coroutine and then starts a thread that runs the
 * io_context, so accept, handshake and writes happen off the caller's thread. When the coroutine
 * ends or fails, the context has no work left and the thread's run returns. The destructor stops
 * the context and joins the thread before the state it uses is destroyed.
 */
#include "ws_blast_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <thread>
#include <utility>

namespace scanner::bench {

struct WebSocketBlastServer::State {
    State(std::function<const std::string&(std::size_t)> messages, std::size_t message_count)
        : message_at(std::move(messages)), count(message_count) {}

    template <class WebSocket>
    boost::asio::awaitable<void> blast(WebSocket& ws) {
        namespace beast = boost::beast;
        using boost::asio::use_awaitable;
        // Sends each message as a single frame, whatever its size.
        ws.auto_fragment(false);
        co_await ws.async_accept(use_awaitable);
        for (std::size_t i = 0; i < count; ++i) {
            // The buffer only refers to the string, so the reference message_at returns must stay
            // valid until this write is done. The call is made on the server's thread.
            co_await ws.async_write(boost::asio::buffer(message_at(i)), use_awaitable);
        }
        beast::flat_buffer buffer;
        // Reading also lets Beast answer pings and the close handshake. The loop ends by an
        // exception, which the detached spawn discards.
        for (;;) co_await ws.async_read(buffer, use_awaitable);  // until the client leaves
    }

    boost::asio::awaitable<void> serve() {
        namespace beast = boost::beast;
        using boost::asio::use_awaitable;
        beast::tcp_stream tcp(co_await acceptor.async_accept(use_awaitable));
        if (!tls) {
            beast::websocket::stream<beast::tcp_stream> ws(std::move(tcp));
            co_await blast(ws);
            co_return;
        }
        beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(tcp), *tls);
        co_await ws.next_layer().async_handshake(boost::asio::ssl::stream_base::server, use_awaitable);
        co_await blast(ws);
    }

    std::function<const std::string&(std::size_t)> message_at;
    std::size_t count;
    std::optional<boost::asio::ssl::context> tls;
    boost::asio::io_context io;
    // Built from io, so it must be declared after it.
    boost::asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
};

WebSocketBlastServer::WebSocketBlastServer(std::function<const std::string&(std::size_t)> message_at,
                                           std::size_t count, std::optional<BlastTls> tls)
    : state_(std::make_unique<State>(std::move(message_at), count)) {
    if (tls) {
        auto& context = state_->tls.emplace(boost::asio::ssl::context::tls_server);
        context.use_certificate_chain(boost::asio::buffer(tls->cert_pem));
        context.use_private_key(boost::asio::buffer(tls->key_pem), boost::asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor.
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // Must come before the thread starts: run() returns at once on a context without work.
    boost::asio::co_spawn(state_->io, state_->serve(), boost::asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

WebSocketBlastServer::~WebSocketBlastServer() {
    state_->io.stop();
    state_->thread.join();
}

std::string WebSocketBlastServer::url() const {
    return std::string(state_->tls ? "wss" : "ws") +
           "://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/api/ws/scanner";
}

}  // namespace scanner::bench
