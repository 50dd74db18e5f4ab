#include "feed/websocket_feed.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feed/alongside.hpp"
#include "feed/reconnect.hpp"
#include "feed/trust_roots.hpp"
#include "feed/ws_url.hpp"
#include "text/utf8.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Streams without permessage-deflate: the client offers no extension at all.
using PlainWebSocket = websocket::stream<beast::tcp_stream, false>;
using TlsWebSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>, false>;

[[noreturn]] void throw_tls_error() {
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()));
}

// A client context that trusts exactly the certificates of roots_pem; the
// system's store and default paths are never loaded.
ssl::context make_tls_context(std::string_view roots_pem) {
    ssl::context context(ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) throw_tls_error();
    context.add_certificate_authority(asio::buffer(roots_pem.data(), roots_pem.size()));
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

// Sends the host as server name (names only: SNI carries no IP literals) and
// has OpenSSL check the certificate against it during chain verification.
void set_server_identity(SSL* ssl, const WsTarget& target) {
    if (target.host_is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) != 1) throw_tls_error();
        return;
    }
    if (SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) throw_tls_error();
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, target.host.c_str()) != 1) throw_tls_error();
}

// Hands one received payload to the store; bytes that are not UTF-8 cost only
// this payload.
void apply_payload(market::SharedStore& store, std::string_view payload) {
    if (text::is_valid_utf8(payload)) market::apply_message(store, payload);
}

// Pings, pongs and closes are answered by the layer itself inside async_read.
// Their payloads (a close's reason) are collected here and handed to the store
// between messages, so everything reaches it in arrival order.
struct ControlPayloads {
    std::vector<std::string> received;
};

template <class NextLayer>
void configure_websocket(websocket::stream<NextLayer, false>& ws, ControlPayloads& controls) {
    // No time-outs and no keep-alive pings of the client's own.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    // The request carries only what RFC 6455 requires.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws.read_message_max(WS_MESSAGE_MAX);
    ws.control_callback([&controls](websocket::frame_type, std::string_view payload) {
        controls.received.emplace_back(payload);
    });
}

// One received message on its way to the store.
struct ReceivedMessage {
    std::string_view payload;
    bool is_text = false;  // the layer has checked a text message's UTF-8 already
};

asio::awaitable<void> apply_received(market::SharedStore& store, ReceivedMessage message) {
    // co_spawn starts a coroutine inline when the calling thread runs its
    // executor; moving on through post frees that thread, and with it the
    // connection's strand, for the next read.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (message.is_text) {
        market::apply_message(store, message.payload);
    } else {
        apply_payload(store, message.payload);
    }
    co_return;
}

struct ReadOutcome {
    boost::system::error_code error;
    std::size_t size = 0;
};

template <class NextLayer>
asio::awaitable<ReadOutcome> read_message(websocket::stream<NextLayer, false>& ws,
                                          beast::flat_buffer& buffer) {
    const auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    co_return ReadOutcome{error, size};
}

// WebSocket handshake, then every message to the store until the connection
// ends. opened tells the caller that connected was set true.
//
// Reading and applying overlap: while message N is decoded and applied on
// apply_executor (any worker thread), the next one is read into the other
// buffer. The loop joins both before going on, so messages still reach the
// store one at a time and in order, and a read that ends the connection still
// lets the message before it be applied.
template <class NextLayer>
asio::awaitable<void> receive_feed(websocket::stream<NextLayer, false>& ws, const WsTarget& target,
                                   market::SharedStore& store, const asio::any_io_executor& apply_executor,
                                   bool& opened) {
    ControlPayloads controls;
    configure_websocket(ws, controls);
    co_await ws.async_handshake(target.host_header, target.request_target, asio::use_awaitable);
    market::set_connected(store, true);
    opened = true;

    std::array<beast::flat_buffer, 2> buffers;
    std::size_t incoming = 0;
    std::optional<ReceivedMessage> applying;
    for (;;) {
        beast::flat_buffer& buffer = buffers[incoming];
        buffer.clear();
        // (if/else, not ?:, around the co_awaits: GCC 12 destroys temporaries
        // of a conditional expression with co_await in it twice)
        ReadOutcome read;
        if (applying) {
            read = co_await alongside(read_message(ws, buffer), apply_executor,
                                      apply_received(store, *applying));
        } else {
            read = co_await read_message(ws, buffer);
        }
        applying.reset();
        for (const std::string& payload : controls.received) apply_payload(store, payload);
        controls.received.clear();
        if (read.error) {
            // Closed, reset, protocol violation or over the limit. The callback
            // goes with the collected payloads it refers to.
            ws.control_callback();
            co_return;
        }
        applying = ReceivedMessage{
            std::string_view(static_cast<const char*>(buffer.cdata().data()), read.size), ws.got_text()};
        incoming = 1 - incoming;
    }
}

// One connection attempt, from parsing the URL to the end of the connection.
// Every failure leaves by an exception, caught by the caller's co_spawn.
asio::awaitable<void> run_attempt(const std::string& url, market::SharedStore& store,
                                  std::string_view roots_pem, const asio::any_io_executor& apply_executor,
                                  bool& opened) {
    const auto target = parse_ws_url(url);
    if (!target) co_return;

    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const auto endpoints = co_await resolver.async_resolve(target->host, target->port, asio::use_awaitable);

    if (!target->secure) {
        PlainWebSocket ws(executor);
        co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
        co_await receive_feed(ws, *target, store, apply_executor, opened);
        co_return;
    }
    ssl::context context = make_tls_context(roots_pem);
    TlsWebSocket ws(executor, context);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
    set_server_identity(ws.next_layer().native_handle(), *target);
    co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
    co_await receive_feed(ws, *target, store, apply_executor, opened);
}

// Connecting → Receiving → Pausing, forever. Runs on the strand of its
// executor, so at most one of its network operations is in flight at any time.
asio::awaitable<void> feed_loop(std::string url, market::StoreHandle store,
                                std::optional<std::string> trust_roots_pem,
                                asio::any_io_executor apply_executor) {
    const std::string_view roots_pem = trust_roots_pem ? *trust_roots_pem : builtin_trust_roots_pem();
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    for (;;) {
        market::set_connected(*store, false);
        bool opened = false;
        // Whatever ended the attempt is dropped here: it only means "pause and try again".
        co_await asio::co_spawn(executor, run_attempt(url, *store, roots_pem, apply_executor, opened),
                                asio::as_tuple(asio::use_awaitable));
        if (opened) market::set_connected(*store, false);
        pause.expires_after(RECONNECT_PAUSE);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace

asio::awaitable<void> run_websocket_feed(std::string url, market::StoreHandle store,
                                         std::optional<std::string> trust_roots_pem) {
    // The io_context has several worker threads: a strand of our own keeps the
    // task's completions (and the layer's internal pong and close replies) in
    // one sequence. Decoding and applying run on the executor itself, beside it.
    const auto executor = co_await asio::this_coro::executor;
    const auto strand = asio::make_strand(executor);
    co_await asio::co_spawn(strand,
                            feed_loop(std::move(url), std::move(store), std::move(trust_roots_pem), executor),
                            asio::use_awaitable);
}

}  // namespace scanner::feed
