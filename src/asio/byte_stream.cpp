/*
 * Hides whether a client connection is plain TCP or TLS behind one type whose reads, writes and
 * teardown take type-erased handlers. The two factories build the stream into a heap-held variant,
 * the TLS one handing it over only after the server-side handshake succeeds. Each later operation
 * visits the variant and binds its handler to the stream's executor, while timeouts and closing go
 * straight to the TCP layer beneath.
 */
#include "sim/sim_client_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <variant>

namespace scanner::sim::session {

namespace asio = boost::asio;
namespace beast = boost::beast;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct ClientStream::Transport {
    template <class... Args>
    explicit Transport(Args&&... args) : stream(std::forward<Args>(args)...) {}

    std::variant<beast::tcp_stream, TlsStream> stream;
};

namespace {

// Beast 1.81 posts completions through the handler's associated executor,
// which for a type-erased handler cannot be required to never block; the
// stream's own executor can. Every handler of a session runs on that executor
// (the client's strand), so binding to it changes nothing about where they run.
template <class Stream, class Handler>
auto on_stream_executor(Stream& stream, Handler handler) {
    return asio::bind_executor(stream.get_executor(), std::move(handler));
}

// The explicit reference return type matters: plain auto would try to copy the stream, which
// cannot be copied. For a plain stream the lowest layer is the stream itself.
beast::tcp_stream& tcp_of(std::variant<beast::tcp_stream, TlsStream>& stream) {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
}

}  // namespace

ClientStream::ClientStream(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
// Defaulted here, where Transport is complete, as unique_ptr needs that to delete it. A moved-from
// object holds null and may only be assigned to or destroyed.
ClientStream::ClientStream(ClientStream&&) noexcept = default;
ClientStream& ClientStream::operator=(ClientStream&&) noexcept = default;
ClientStream::~ClientStream() = default;

ClientStream ClientStream::plain(asio::ip::tcp::socket socket) {
    return ClientStream(
        std::make_unique<Transport>(std::in_place_type<beast::tcp_stream>, std::move(socket)));
}

asio::awaitable<ClientStream> ClientStream::tls(asio::ip::tcp::socket socket, asio::ssl::context& context) {
    auto transport = std::make_unique<Transport>(std::in_place_type<TlsStream>,
                                                 beast::tcp_stream(std::move(socket)), context);
    // Stays valid when transport is moved below, since only the pointer moves.
    auto& stream = std::get<TlsStream>(transport->stream);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    // Otherwise the handshake's deadline would carry over: after a 2 s handshake, a first read
    // could time out 28 s later.
    beast::get_lowest_layer(stream).expires_never();
    co_return ClientStream(std::move(transport));
}

ClientStream::executor_type ClientStream::get_executor() noexcept {
    return tcp_of(transport_->stream).get_executor();
}

void ClientStream::expires_after(std::chrono::steady_clock::duration limit) {
    tcp_of(transport_->stream).expires_after(limit);
}

void ClientStream::expires_never() { tcp_of(transport_->stream).expires_never(); }

// Only the buffer descriptors are moved; the memory they point to must live until the handler
// runs.
void ClientStream::read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) {
    std::visit(
        [&](auto& s) { s.async_read_some(std::move(buffers), on_stream_executor(s, std::move(handler))); },
        transport_->stream);
}

void ClientStream::write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) {
    std::visit(
        [&](auto& s) { s.async_write_some(std::move(buffers), on_stream_executor(s, std::move(handler))); },
        transport_->stream);
}

void ClientStream::teardown(beast::role_type role, DoneHandler handler) {
    std::visit(
        [&](auto& s) {
            using beast::websocket::async_teardown;
            // Unqualified, so that argument-dependent lookup finds the overload for the actual
            // stream type.
            async_teardown(role, s, on_stream_executor(s, std::move(handler)));
        },
        transport_->stream);
}

// Closes the socket at once, with no TLS shutdown; teardown is the orderly way.
void ClientStream::close() { beast::close_socket(tcp_of(transport_->stream)); }

}  // namespace scanner::sim::session
