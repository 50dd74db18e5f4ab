// WebSocket clients for tests: a plain one that sees every message, and the
// program's real feed client on the program's runtime.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "feed/websocket_feed.hpp"
#include "feed/ws_url.hpp"
#include "market/store.hpp"
#include "support/test_runtime.hpp"

namespace scanner::test_support {

// A plain WebSocket client that sees every frame, one at a time.
class RawClient {
public:
    // Opens the connection; the error (with the HTTP status in response) on refusal.
    boost::system::error_code connect(const std::string& url) {
        const auto target = scanner::feed::parse_ws_url(url);
        if (!target) return boost::asio::error::invalid_argument;
        boost::asio::ip::tcp::resolver resolver(io_);
        boost::system::error_code error;
        boost::beast::get_lowest_layer(ws_).connect(resolver.resolve(target->host, target->port), error);
        if (!error) ws_.handshake(response_, target->host_header, target->request_target, error);
        return error;
    }

    const boost::beast::websocket::response_type& response() const { return response_; }

    // The next message, or nothing when the connection ended or timeout passed.
    std::optional<std::string> read(std::chrono::steady_clock::duration timeout = std::chrono::seconds(10)) {
        std::optional<boost::system::error_code> result;
        buffer_.clear();
        ws_.async_read(buffer_, [&](boost::system::error_code error, std::size_t) { result = error; });
        io_.restart();
        io_.run_for(timeout);
        if (!result) {
            boost::beast::get_lowest_layer(ws_).close();  // ends the pending read
            io_.restart();
            io_.run();
            last_error_ = boost::asio::error::timed_out;
            return std::nullopt;
        }
        last_error_ = *result;
        if (*result) return std::nullopt;
        last_binary_ = ws_.got_binary();
        return boost::beast::buffers_to_string(buffer_.data());
    }

    boost::system::error_code last_error() const { return last_error_; }
    bool last_binary() const { return last_binary_; }
    boost::beast::websocket::close_reason close_reason() const { return ws_.reason(); }

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
    boost::beast::websocket::response_type response_;
    boost::beast::flat_buffer buffer_;
    boost::system::error_code last_error_;
    bool last_binary_ = false;
};

// The program's real WebSocket feed task keeping a store of its own, on the
// program's runtime. Link scanner_app and scanner_feed to use it.
class FeedTask {
public:
    FeedTask(std::string url, std::optional<std::string> roots) : store_(scanner::market::make_store(100)) {
        runtime_.spawn(scanner::feed::run_websocket_feed(std::move(url), store_, std::move(roots)));
    }
    scanner::market::SharedStore& store() { return *store_; }

private:
    scanner::market::StoreHandle store_;
    scanner::app::Runtime runtime_ = make_runtime(1);
};

}  // namespace scanner::test_support
