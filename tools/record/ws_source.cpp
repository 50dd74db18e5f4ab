/*
 * Opens a WebSocket connection, plain or over TLS, and hands out its messages one at a time.
 * connect_ws_source() parses the URL, resolves the host, builds the stream inside a heap-allocated
 * Connection and runs the handshakes from the lowest layer up; a source exists only if all of them
 * succeed. next() then reads into the connection's one buffer, so a second call must wait for the
 * first to finish. Failed network steps come back as FeedError values, because as_tuple delivers
 * the error code as a result instead of throwing it.
 */
#include "record/ws_source.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "feed/websocket_feed.hpp"
#include "feed/ws_url.hpp"

namespace scanner::record {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

using PlainWebSocket = websocket::stream<beast::tcp_stream, false>;
using TlsWebSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>, false>;

feed::FeedError error_from(const boost::system::error_code& code, std::string detail = {}) {
    return {std::error_code(code.value(), code.category()),
            detail.empty() ? code.message() : std::move(detail)};
}

// Takes the oldest entry of OpenSSL's per-thread error queue, so it belongs right after the failed
// call, with no suspension in between.
feed::FeedError tls_error() {
    return error_from(
        boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()));
}

template <class NextLayer>
void configure(websocket::stream<NextLayer, false>& ws) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // With no idle limit and no pings, the stream does not end a connection merely because the
    // feed is quiet.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    // A longer message makes the read fail, which ends the source.
    ws.read_message_max(feed::WS_MESSAGE_MAX);
}

}  // namespace

struct WsSource::Connection {
    std::optional<ssl::context> tls;  // for "wss"; outlives the stream that uses it
    // Empty until the connect step emplaces the stream that suits the URL. Members are destroyed
    // from last to first, so this one has to stay below the TLS context.
    std::variant<std::monostate, PlainWebSocket, TlsWebSocket> ws;
    beast::flat_buffer buffer;
};

WsSource::WsSource(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Connection is complete only in this file, and unique_ptr needs the complete type to destroy it,
// so the moves and the destructor are defaulted here.
WsSource::WsSource(WsSource&&) noexcept = default;
WsSource& WsSource::operator=(WsSource&&) noexcept = default;
WsSource::~WsSource() = default;

asio::awaitable<feed::NextPayload> WsSource::next() {
    // A moved-from source has no connection, so next() must not be called on it.
    Connection& connection = *connection_;
    // async_read appends to the buffer; without this the previous message would stay in front of
    // the new one. The allocated memory is kept for reuse.
    connection.buffer.clear();
    boost::system::error_code error;
    std::size_t size = 0;
    if (auto* plain = std::get_if<PlainWebSocket>(&connection.ws)) {
        std::tie(error, size) =
            co_await plain->async_read(connection.buffer, asio::as_tuple(asio::use_awaitable));
    } else {
        auto& secure = std::get<TlsWebSocket>(connection.ws);
        std::tie(error, size) =
            co_await secure.async_read(connection.buffer, asio::as_tuple(asio::use_awaitable));
    }
    // A close by the peer arrives here as an error too, so it ends the source like a network
    // failure.
    if (error) co_return std::unexpected(error_from(error));
    // A flat_buffer keeps its bytes in one contiguous block, so pointer and size cover the whole
    // message. The copy stays valid after the next read.
    co_return std::string(static_cast<const char*>(connection.buffer.cdata().data()), size);
}

// GCC 12 sees Asio's coroutine frame allocation (aligned_alloc) and its
// class-specific delete (which frees it with free) in this function's start-up
// code and reports a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<WsSource, feed::FeedError>> connect_ws_source(
    std::string url, std::string_view trust_roots_pem) {
    // The URL is held by value in the coroutine, but trust_roots_pem is only a view that is read
    // after a suspension, so its text must outlive the whole connect.
    const auto target = feed::parse_ws_url(url);
    if (!target) {
        co_return std::unexpected(feed::FeedError{std::make_error_code(std::errc::invalid_argument),
                                                  "invalid URL: " + target.error()});
    }
    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(target->host, target->port, asio::as_tuple(asio::use_awaitable));
    if (resolve_error) co_return std::unexpected(error_from(resolve_error));

    // On the heap, the stream keeps its address when the finished WsSource is moved to the caller.
    auto connection = std::make_unique<WsSource::Connection>();
    boost::system::error_code error;
    if (!target->secure) {
        auto& ws = connection->ws.emplace<PlainWebSocket>(executor);
        configure(ws);
        // The resolved endpoints are tried in turn until one accepts.
        std::tie(error, std::ignore) = co_await beast::get_lowest_layer(ws).async_connect(
            endpoints, asio::as_tuple(asio::use_awaitable));
        if (!error) {
            std::tie(error) = co_await ws.async_handshake(target->host_header, target->request_target,
                                                          asio::as_tuple(asio::use_awaitable));
        }
    } else {
        ssl::context& context = connection->tls.emplace(ssl::context::tls_client);
        if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
            co_return std::unexpected(tls_error());
        }
        // No system certificate store is loaded here, so these roots are the only ones a server's
        // chain can end in.
        context.add_certificate_authority(asio::buffer(trust_roots_pem.data(), trust_roots_pem.size()),
                                          error);
        if (error) co_return std::unexpected(error_from(error));
        // Has to come before the stream is built, since an SSL object copies this setting from its
        // context when it is created.
        context.set_verify_mode(ssl::verify_peer);
        auto& ws = connection->ws.emplace<TlsWebSocket>(executor, context);
        configure(ws);
        SSL* handle = ws.next_layer().native_handle();
        // Names go out as SNI and are checked against the certificate; IP
        // literals are checked as addresses.
        bool identity_set = false;
        // Peer verification alone checks the certificate chain, not whom it was issued to. Without
        // this step, a valid certificate for a different host would be accepted.
        if (target->host_is_ip) {
            identity_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), target->host.c_str()) == 1;
        } else if (SSL_set_tlsext_host_name(handle, target->host.c_str()) == 1) {
            // A wildcard must be a whole label: "*.host.test" can match, "w*.host.test" cannot.
            SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            identity_set = SSL_set1_host(handle, target->host.c_str()) == 1;
        }
        // Checked before connecting, so nothing is sent when the expected identity could not be
        // set.
        if (!identity_set) co_return std::unexpected(tls_error());
        std::tie(error, std::ignore) = co_await beast::get_lowest_layer(ws).async_connect(
            endpoints, asio::as_tuple(asio::use_awaitable));
        // TCP, TLS and WebSocket each need the layer below. Once a step fails the later ones are
        // skipped, which keeps the first error for the check at the end.
        if (!error) {
            std::tie(error) = co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                                       asio::as_tuple(asio::use_awaitable));
        }
        if (!error) {
            std::tie(error) = co_await ws.async_handshake(target->host_header, target->request_target,
                                                          asio::as_tuple(asio::use_awaitable));
        }
    }
    // Returning here destroys the connection, and with it the socket, so a failed attempt leaves
    // nothing open.
    if (error) co_return std::unexpected(error_from(error));
    co_return WsSource(std::move(connection));
}
#pragma GCC diagnostic pop

}  // namespace scanner::record
