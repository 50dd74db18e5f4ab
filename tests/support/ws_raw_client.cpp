/*
 * Drives a Beast WebSocket stream from the calling thread, with no thread of its own. The connect
 * step resolves, connects and upgrades with blocking calls; a read starts an asynchronous
 * operation and runs the io_context just long enough to finish it or reach the timeout. The Beast
 * objects live in Impl, so the header needs none of their types.
 */
#include "support/ws_raw_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "parse/ws_url.hpp"

namespace scanner::test_support {

struct RawClient::Impl {
    // Declared before the stream, which is built on it and must be destroyed first.
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws{io};
    boost::beast::websocket::response_type response;
    boost::beast::flat_buffer buffer;
    boost::system::error_code last_error;
    bool last_binary = false;
};

RawClient::RawClient() : impl_(std::make_unique<Impl>()) {}
RawClient::~RawClient() = default;

boost::system::error_code RawClient::connect(const std::string& url) {
    const auto target = scanner::parse::parse_ws_url(url);
    if (!target) return boost::asio::error::invalid_argument;
    boost::asio::ip::tcp::resolver resolver(impl_->io);
    boost::system::error_code error;
    boost::beast::get_lowest_layer(impl_->ws).connect(resolver.resolve(target->host, target->port), error);
    if (!error) impl_->ws.handshake(impl_->response, target->host_header, target->request_target, error);
    return error;
}

unsigned RawClient::response_status() const { return impl_->response.result_int(); }

std::optional<std::string> RawClient::read(std::chrono::steady_clock::duration timeout) {
    // Stays empty until the handler runs, which is how a timeout is told from a read that ended,
    // with or without an error.
    std::optional<boost::system::error_code> result;
    // Reads append to the buffer, so the previous message has to go first.
    impl_->buffer.clear();
    impl_->ws.async_read(impl_->buffer,
                         [&](boost::system::error_code error, std::size_t) { result = error; });
    // A context that ran out of work stays stopped; without the restart, the second read would
    // return at once.
    impl_->io.restart();
    impl_->io.run_for(timeout);
    if (!result) {
        boost::beast::get_lowest_layer(impl_->ws).close();  // ends the pending read
        impl_->io.restart();
        // Runs the cancelled handler now, because it refers to the local result. The connection is
        // gone after a timeout, so later reads fail.
        impl_->io.run();
        impl_->last_error = boost::asio::error::timed_out;
        return std::nullopt;
    }
    impl_->last_error = *result;
    if (*result) return std::nullopt;
    impl_->last_binary = impl_->ws.got_binary();
    return boost::beast::buffers_to_string(impl_->buffer.data());
}

boost::system::error_code RawClient::last_error() const { return impl_->last_error; }
bool RawClient::last_binary() const { return impl_->last_binary; }
std::uint16_t RawClient::close_code() const { return impl_->ws.reason().code; }

}  // namespace scanner::test_support
