// A loopback WebSocket server for benchmarks: sends its messages to the first
// client as fast as it can, then waits until the client leaves.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace scanner::bench {

class WebSocketBlastServer {
public:
    // Sends message_at(0) to message_at(count - 1), in order.
    WebSocketBlastServer(std::function<const std::string&(std::size_t)> message_at, std::size_t count)
        : message_at_(std::move(message_at)), count_(count), acceptor_(io_) {
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        boost::asio::co_spawn(io_, serve(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~WebSocketBlastServer() {
        io_.stop();
        thread_.join();
    }
    WebSocketBlastServer(const WebSocketBlastServer&) = delete;
    WebSocketBlastServer& operator=(const WebSocketBlastServer&) = delete;

    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/ws/scanner";
    }

private:
    boost::asio::awaitable<void> serve() {
        namespace beast = boost::beast;
        using boost::asio::use_awaitable;
        beast::websocket::stream<beast::tcp_stream> ws(co_await acceptor_.async_accept(use_awaitable));
        ws.auto_fragment(false);
        co_await ws.async_accept(use_awaitable);
        for (std::size_t i = 0; i < count_; ++i) {
            co_await ws.async_write(boost::asio::buffer(message_at_(i)), use_awaitable);
        }
        beast::flat_buffer buffer;
        for (;;) co_await ws.async_read(buffer, use_awaitable);  // until the client leaves
    }

    std::function<const std::string&(std::size_t)> message_at_;
    std::size_t count_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace scanner::bench
