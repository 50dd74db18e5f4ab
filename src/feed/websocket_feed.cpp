#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "feed/connect.hpp"
#include "feed/detail/name_lookup.hpp"
#include "feed/detail/own_thread.hpp"
#include "feed/detail/step_bound.hpp"
#include "feed/detail/trust_roots.hpp"
#include "market/decoder.hpp"
#include "net/byte_stream.hpp"
#include "parse/ws_url.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;

// Plain or TLS, one stream type, so the WebSocket code is compiled once.
// Without permessage-deflate: the client offers no extension at all.
using FeedWebSocket = websocket::stream<net::ByteStream, false>;

FeedError failure(const boost::system::error_code& code, std::string detail) {
    return FeedError{std::error_code(code), std::move(detail)};
}

FeedError tls_failure(std::string detail) {
    return failure(
        boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()),
        std::move(detail));
}

// A client context that trusts exactly the certificates of roots_pem; the
// system's store and default paths are never loaded.
std::expected<ssl::context, FeedError> make_tls_context(std::string_view roots_pem) {
    ssl::context context(ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
        return std::unexpected(tls_failure("TLS minimum version"));
    }
    boost::system::error_code error;
    context.add_certificate_authority(asio::buffer(roots_pem.data(), roots_pem.size()), error);
    if (error) return std::unexpected(failure(error, "trust roots"));
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

// Sends the host as server name (names only: SNI carries no IP literals) and
// has OpenSSL check the certificate against it during chain verification.
std::optional<FeedError> set_server_identity(SSL* ssl, const parse::WsTarget& target) {
    if (target.host_is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) != 1) {
            return tls_failure("server IP");
        }
        return std::nullopt;
    }
    if (SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) return tls_failure("server name");
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, target.host.c_str()) != 1) return tls_failure("server name");
    return std::nullopt;
}

}  // namespace

// Everything of one connection, shared by the source, its delivery and its
// keep-alive, which may outlive the source by the time it takes to see the
// socket closed. Used only on the connection's strand.
struct WebSocketSource::Connection {
    explicit Connection(const asio::any_io_executor& executor) : keep_alive_timer(executor) {}

    std::optional<ssl::context> tls;  // declared before the stream, which uses it
    std::optional<FeedWebSocket> ws;
    beast::flat_buffer buffer;  // the message being read
    asio::steady_timer keep_alive_timer;
    // Where payloads go while deliver_to runs (reads happen only then).
    PayloadTaker* take = nullptr;
    // Why the connection ended, the first reason winning; or that the taker
    // ended the delivery.
    std::optional<FeedError> failure;
    bool stopped = false;
    bool closed = false;
    bool ping_in_flight = false;  // the keep-alive's ping, written by the layer

    void fail(FeedError why) {
        if (!failure) failure = std::move(why);
    }

    void close() {
        closed = true;
        keep_alive_timer.cancel();
        if (ws) ws->next_layer().close();
    }

    // A control payload, handed on from inside the read that met it, behind
    // every message read before it. Whatever the taker throws here would
    // escape through the read into the runtime, so it ends the connection.
    void hand_on_control(std::string_view payload) {
        if (take == nullptr || stopped || failure) return;
        bool keep = false;
        try {
            keep = (*take)(std::string(payload));
        } catch (const std::exception& thrown) {
            fail(FeedError{std::make_error_code(std::errc::io_error), thrown.what()});
        }
        if (keep) return;
        if (!failure) stopped = true;
        close();  // ends the read in flight
    }
};

namespace {

using Connection = WebSocketSource::Connection;

void configure_websocket(FeedWebSocket& ws, Connection& connection) {
    // The layer keeps no time of its own: the opening handshake has its step
    // bound (open_websocket), and the keep-alive starts once the connection
    // is open (keep_alive).
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    // The request carries only what RFC 6455 requires.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws.read_message_max(WS_MESSAGE_MAX);
    // Pings, pongs and closes are answered by the layer inside a read; their
    // payloads (a close's reason) are handed on right away, behind every
    // message read before them.
    ws.control_callback([&connection](websocket::frame_type, std::string_view payload) {
        connection.hand_on_control(payload);
    });
}

// Kernel-level liveness on the socket, in whole seconds: keep-alive probes
// from ping_after of silence on, and a limit on data left unacknowledged, so
// that a path that dies while a ping is outstanding fails within about
// twice ping_after even if the keep-alive's own timer were held up.
void keep_socket_alive(tcp::socket& socket, const WsTimeouts& limits) {
    const int idle =
        std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limits.ping_after).count()));
    const int interval = std::max(1, idle / 3);
    const int probes = 3;
    const unsigned int unacknowledged_ms = static_cast<unsigned int>(2 * limits.ping_after.count());
    const int fd = socket.native_handle();
    // Best effort: a socket without these options still has the WebSocket keep-alive.
    boost::system::error_code ignored;
    socket.set_option(tcp::socket::keep_alive(true), ignored);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
}

// One message's payload in a string of its own, with room for decoding in
// place; the buffer keeps its capacity for the next message up to a bound.
std::string take_message(beast::flat_buffer& buffer, std::size_t size) {
    std::string payload;
    payload.reserve(size + market::DECODE_PADDING);
    payload.append(static_cast<const char*>(buffer.cdata().data()), size);
    buffer.clear();
    if (buffer.capacity() > WS_READ_BUFFER_RETAINED) buffer.shrink_to_fit();
    return payload;
}

// Reads each message and hands it to `take` before reading the next, so no
// payload waits anywhere but in the socket; control payloads go from inside
// the read (Connection::hand_on_control).
awaitable<std::optional<FeedError>> deliver(std::shared_ptr<Connection> connection, PayloadTaker& take) {
    connection->take = &take;
    for (;;) {
        const auto [error, size] =
            co_await connection->ws->async_read(connection->buffer, asio::as_tuple(asio::use_awaitable));
        if (connection->stopped) co_return std::nullopt;
        // Closed, reset, silent past the keep-alive, a protocol violation or
        // over the limit; a failure recorded first (the keep-alive's, the
        // taker's) is the reason.
        if (error) connection->fail(failure(error, "read"));
        if (connection->failure) co_return *connection->failure;
        if (!take(take_message(connection->buffer, size))) {
            connection->stopped = true;
            co_return std::nullopt;
        }
    }
}

// The open connection's keep-alive: after ping_after without a byte from the
// peer, a ping (which every server answers); after as long again with still
// nothing, the connection has failed and its socket is closed. Measured from
// the stream's last arrival, so a feed that keeps sending costs one timer
// wake-up per ping_after, not a timer re-armed for every read.
awaitable<void> keep_alive(std::shared_ptr<Connection> connection, WsTimeouts limits) {
    net::ByteStream& stream = connection->ws->next_layer();
    bool pinged = false;
    for (;;) {
        const auto heard = stream.last_arrival();
        connection->keep_alive_timer.expires_at(heard + (pinged ? 2 : 1) * limits.ping_after);
        const auto [cancelled] =
            co_await connection->keep_alive_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (cancelled || connection->closed || connection->failure || connection->stopped) co_return;
        if (stream.last_arrival() != heard) {
            pinged = false;
            continue;
        }
        if (!pinged) {
            // Not waited for: a ping stuck behind a full send buffer must not
            // hold up the failure below.
            pinged = true;
            if (!connection->ping_in_flight) {
                connection->ping_in_flight = true;
                connection->ws->async_ping(
                    {}, [connection](boost::system::error_code) { connection->ping_in_flight = false; });
            }
            continue;
        }
        connection->fail(FeedError{make_error_code(FeedErrc::keep_alive_unanswered), "no answer to a ping"});
        connection->close();
        co_return;
    }
}

void start_keep_alive(const std::shared_ptr<Connection>& connection, const WsTimeouts& limits) {
    connection->ws->next_layer().set_teardown_limit(limits.close_wait);
    asio::co_spawn(connection->keep_alive_timer.get_executor(), keep_alive(connection, limits),
                   asio::detached);
}

// The opening handshake, within `bound`. A server that declines the upgrade
// fails it with the HTTP status of its answer.
awaitable<std::optional<FeedError>> open_websocket(const parse::WsTarget& target, Connection& connection,
                                                   std::chrono::milliseconds bound) {
    FeedWebSocket& ws = *connection.ws;
    configure_websocket(ws, connection);
    websocket::response_type response;
    const StepBound limit(ws.get_executor(), bound, [&connection] { connection.close(); });
    const auto [error] = co_await ws.async_handshake(response, target.host_header, target.request_target,
                                                     asio::as_tuple(asio::use_awaitable));
    if (limit.ran_out()) co_return step_timed_out(FeedErrc::websocket_handshake_timed_out);
    if (!error) co_return std::nullopt;
    FeedError declined = failure(error, "WebSocket handshake");
    if (error == websocket::error::upgrade_declined) declined.http_status = response.result_int();
    co_return declined;
}

// A socket connected to the first of `endpoints` that takes the connection,
// all of them tried within `bound`.
awaitable<std::expected<tcp::socket, FeedError>> connect_tcp(const std::vector<tcp::endpoint>& endpoints,
                                                             std::chrono::milliseconds bound) {
    tcp::socket socket(co_await asio::this_coro::executor);
    const StepBound limit(socket.get_executor(), bound, [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
    });
    const auto [error, endpoint] =
        co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    if (limit.ran_out()) co_return std::unexpected(step_timed_out(FeedErrc::tcp_connect_timed_out));
    if (error) co_return std::unexpected(failure(error, "TCP connect"));
    co_return std::move(socket);
}

// The byte stream over a connected socket: TLS, verified against the
// connection's trust roots and the target's name, when the target is secure,
// its handshake within `bound`.
awaitable<std::expected<net::ByteStream, FeedError>> open_stream(Connection& connection,
                                                                 const parse::WsTarget& target,
                                                                 tcp::socket socket,
                                                                 std::chrono::milliseconds bound) {
    if (!target.secure) co_return net::ByteStream::plain(std::move(socket));
    net::ByteStream stream = net::ByteStream::tls_over(std::move(socket), *connection.tls);
    if (auto identity = set_server_identity(stream.tls_session(), target))
        co_return std::unexpected(*identity);
    const StepBound limit(stream.get_executor(), bound, [&stream] { stream.close(); });
    const auto [tls_error] =
        co_await stream.async_tls_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (limit.ran_out()) co_return std::unexpected(step_timed_out(FeedErrc::tls_handshake_timed_out));
    if (tls_error) co_return std::unexpected(failure(tls_error, "TLS handshake"));
    co_return std::move(stream);
}

// The addresses to try, in order. An IP literal is its own address, as the
// URL parser read it; a name goes to the system resolver on a thread of its
// own, so that no worker ever waits in it and a lookup that hangs holds up
// neither the runtime nor its shutdown (the task waiting for it is simply
// dropped).
awaitable<std::expected<std::vector<tcp::endpoint>, FeedError>> endpoints_of(const parse::WsTarget& target) {
    if (target.address)
        co_return std::vector<tcp::endpoint>{tcp::endpoint(*target.address, target.port_number)};
    auto lookup = [host = target.host, port = target.port] { return lookup_tcp_endpoints(host, port); };
    auto found = co_await call_on_own_thread(std::move(lookup));
    if (!found) {
        co_return std::unexpected(FeedError{std::make_error_code(std::errc::resource_unavailable_try_again),
                                            "cannot start the name lookup"});
    }
    co_return std::move(*found);
}

}  // namespace

WebSocketSource::WebSocketSource(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
WebSocketSource::WebSocketSource(WebSocketSource&&) noexcept = default;
WebSocketSource& WebSocketSource::operator=(WebSocketSource&& other) noexcept {
    if (connection_ && connection_ != other.connection_) connection_->close();
    connection_ = std::move(other.connection_);
    return *this;
}

WebSocketSource::~WebSocketSource() {
    // A read or a keep-alive wait in flight ends with the socket and the
    // timer, and then lets the connection go.
    if (connection_) connection_->close();
}

awaitable<std::optional<FeedError>> WebSocketSource::deliver_to(PayloadTaker& take) {
    return deliver(connection_, take);
}

awaitable<std::expected<WebSocketSource, FeedError>> WebSocketConnect::operator()() const {
    return connect_websocket(
        url, trust_roots_pem ? std::string_view(*trust_roots_pem) : builtin_trust_roots_pem(), timeouts);
}

awaitable<std::expected<WebSocketSource, FeedError>> connect_websocket(std::string url,
                                                                       std::string_view roots_pem,
                                                                       WsTimeouts timeouts) {
    const auto target = parse::parse_ws_url(url);
    if (!target) {
        co_return std::unexpected(FeedError{make_error_code(FeedErrc::unusable_url), target.error()});
    }

    auto endpoints = co_await endpoints_of(*target);
    if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));

    auto connection = std::make_shared<Connection>(co_await asio::this_coro::executor);
    if (target->secure) {
        auto context = make_tls_context(roots_pem);
        if (!context) co_return std::unexpected(std::move(context.error()));
        connection->tls.emplace(std::move(*context));
    }
    auto socket = co_await connect_tcp(*endpoints, timeouts.step_bound);
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    keep_socket_alive(*socket, timeouts);
    auto stream = co_await open_stream(*connection, *target, std::move(*socket), timeouts.step_bound);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    connection->ws.emplace(std::move(*stream));
    if (auto failed = co_await open_websocket(*target, *connection, timeouts.step_bound)) {
        connection->close();
        co_return std::unexpected(std::move(*failed));
    }
    start_keep_alive(connection, timeouts);
    co_return WebSocketSource(std::move(connection));
}

}  // namespace scanner::feed
