// One simulator client's session, shared by the plain and the TLS server
// sources: read the upgrade request, check it, accept the WebSocket, then send
// the feed until the client leaves. Internal to the simulator.
#pragma once

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "sim/feed_json.hpp"
#include "sim/sim_options.hpp"
#include "sim/universe.hpp"

namespace scanner::sim::session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t AFTER_HOURS_ROWS = 20;

// Serves one accepted connection without TLS (sim_serve_plain.cpp).
asio::awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<const SimOptions> options);

// Serves one accepted connection after a TLS handshake (sim_serve_tls.cpp).
asio::awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<const SimOptions> options,
                                std::shared_ptr<asio::ssl::context> tls);

// The n-th undecodable text the bad-every fault mode sends, in turn.
std::string_view bad_message(std::size_t n);

// A valid update of the universe's first row, padded with JSON whitespace to
// exactly size bytes (or as short as it can be).
std::string padded_update(const Universe& universe, std::size_t size);

// Whether the upgrade request may have the feed: the path, then the key.
http::status check_request(const http::request<http::string_body>& request, const SimOptions& options);

inline Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// One client's feed connection and its message count, for the fault modes.
template <class WebSocket>
struct FeedSink {
    WebSocket& ws;
    const SimOptions& options;
    std::size_t sent = 0;
};

// Sends one message and counts it. False when the client should get nothing
// more: the connection was closed on purpose, or the feed stalls from here on.
template <class WebSocket>
asio::awaitable<bool> send_counted(FeedSink<WebSocket>& sink, std::string_view text) {
    co_await sink.ws.async_write(asio::buffer(text.data(), text.size()), asio::use_awaitable);
    ++sink.sent;
    if (sink.options.close_after != 0 && sink.sent >= sink.options.close_after) {
        co_await sink.ws.async_close(
            websocket::close_reason(websocket::close_code::normal, "simulator closing"), asio::use_awaitable);
        co_return false;
    }
    co_return sink.options.stall_after == 0 || sink.sent < sink.options.stall_after;
}

// Sends text, after an undecodable message when its turn has come.
template <class WebSocket>
asio::awaitable<bool> send(FeedSink<WebSocket>& sink, std::string_view text) {
    bool more = true;
    const std::size_t bad_every = sink.options.bad_every;
    if (bad_every != 0 && (sink.sent + 1) % bad_every == 0) {
        more = co_await send_counted(sink, bad_message(sink.sent / bad_every));
    }
    if (more) more = co_await send_counted(sink, text);
    co_return more;
}

template <class WebSocket>
asio::awaitable<void> send_feed(WebSocket& ws, const SimOptions& options) {
    Universe universe(options.symbols, options.seed, options.hostile_text);
    FeedSink<WebSocket> sink{ws, options};
    const std::string snapshot = encode_snapshot(universe.rows());
    bool more = co_await send(sink, snapshot);
    if (more && options.oversized != 0) {
        const std::string padded = padded_update(universe, options.oversized);
        more = co_await send(sink, padded);
    }
    if (!more) co_return;

    const Clock::time_point never = Clock::time_point::max();
    const Clock::time_point start = Clock::now();
    const bool paced = options.rate > 0.0;
    const Clock::duration update_interval =
        paced ? seconds(static_cast<double>(options.batch) / options.rate) : Clock::duration::zero();
    Clock::time_point next_update = start;
    Clock::time_point next_ah = options.ah_every > 0.0 ? start : never;
    Clock::time_point next_ping = options.ping_every > 0.0 ? start + seconds(options.ping_every) : never;
    Clock::time_point next_ws_ping =
        options.ws_ping_every > 0.0 ? start + seconds(options.ws_ping_every) : never;
    asio::steady_timer timer(co_await asio::this_coro::executor);

    for (;;) {
        const Clock::time_point due = std::min({next_update, next_ah, next_ping, next_ws_ping});
        if (paced && due > Clock::now()) {
            timer.expires_at(due);
            co_await timer.async_wait(asio::use_awaitable);
        }
        const Clock::time_point now = Clock::now();
        if (now >= next_ah) {
            const std::string list = encode_after_hours(universe.after_hours(AFTER_HOURS_ROWS));
            if (!co_await send(sink, list)) co_return;
            next_ah += seconds(options.ah_every);
        }
        if (now >= next_ping) {
            const std::string ping = encode_ping();
            if (!co_await send(sink, ping)) co_return;
            next_ping += seconds(options.ping_every);
        }
        if (now >= next_ws_ping) {
            co_await ws.async_ping("sim", asio::use_awaitable);
            next_ws_ping += seconds(options.ws_ping_every);
        }
        if (!paced || now >= next_update) {
            const std::string update = encode_update(universe.advance(options.batch));
            if (!co_await send(sink, update)) co_return;
            // A client that fell far behind is not sent a burst to catch up.
            next_update = std::max(next_update + update_interval, now - std::chrono::seconds(1));
        }
    }
}

// Reads until the client leaves, so that its pongs and close are handled; the
// connection lives as long as this does.
template <class WebSocket>
asio::awaitable<void> drain(std::shared_ptr<WebSocket> ws) {
    beast::flat_buffer buffer;
    for (;;) {
        const auto [error, size] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        buffer.consume(size);
    }
}

template <class Stream>
asio::awaitable<void> serve_client(Stream stream, std::shared_ptr<const SimOptions> options) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    co_await http::async_read(stream, buffer, request, asio::use_awaitable);
    beast::get_lowest_layer(stream).expires_never();

    if (const http::status status = check_request(request, *options); status != http::status::ok) {
        http::response<http::string_body> response(status, request.version());
        response.set(http::field::content_type, "text/plain");
        response.body() = std::string(http::obsolete_reason(status)) + "\n";
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        co_return;
    }

    using WebSocket = websocket::stream<Stream>;
    auto ws = std::make_shared<WebSocket>(std::move(stream));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    ws->auto_fragment(false);  // one message, one frame
    ws->binary(options->binary);
    co_await ws->async_accept(request, asio::use_awaitable);

    asio::co_spawn(ws->get_executor(), drain(ws), [](std::exception_ptr) {});
    co_await send_feed(*ws, *options);
}

}  // namespace scanner::sim::session
