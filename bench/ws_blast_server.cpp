/*
 * Runs one coroutine on a thread of its own: it accepts a single connection, writes the messages
 * one after another, then reads until the connection ends. The constructor is already listening
 * when it starts that thread, so a client may connect as soon as it returns. The destructor has to
 * end the thread before the state the coroutine uses goes away.
 */
#include "ws_blast_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>
#include <utility>

namespace scanner::bench {

struct WebSocketBlastServer::State {
    State(std::function<const std::string&(std::size_t)> messages, std::size_t message_count)
        : message_at(std::move(messages)), count(message_count) {}

    boost::asio::awaitable<void> serve() {
        namespace beast = boost::beast;
        using boost::asio::use_awaitable;
        beast::websocket::stream<beast::tcp_stream> ws(co_await acceptor.async_accept(use_awaitable));
        ws.auto_fragment(false);
        co_await ws.async_accept(use_awaitable);
        for (std::size_t i = 0; i < count; ++i) {
            // The buffer only refers to the returned string, which must stay unchanged until this
            // write completes.
            co_await ws.async_write(boost::asio::buffer(message_at(i)), use_awaitable);
        }
        beast::flat_buffer buffer;
        for (;;) co_await ws.async_read(buffer, use_awaitable);  // until the client leaves
    }

    std::function<const std::string&(std::size_t)> message_at;
    std::size_t count;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
};

WebSocketBlastServer::WebSocketBlastServer(std::function<const std::string&(std::size_t)> message_at,
                                           std::size_t count)
    : state_(std::make_unique<State>(std::move(message_at), count)) {
    // Port 0 lets the system choose a free port, which url() reads back from the acceptor.
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // The read throws once the client leaves; detached drops that exception, and run() returns for
    // want of work.
    boost::asio::co_spawn(state_->io, state_->serve(), boost::asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

WebSocketBlastServer::~WebSocketBlastServer() {
    // Makes run() return even while the coroutine still waits for a client.
    state_->io.stop();
    state_->thread.join();
}

std::string WebSocketBlastServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/api/ws/scanner";
}

}  // namespace scanner::bench
