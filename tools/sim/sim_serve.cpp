// The session's coroutines, compiled once over net::ByteStream for both the plain
// and the TLS server.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/byte_stream.hpp"
#include "record/recording_file.hpp"
#include "sim/sim_options.hpp"
#include "sim/sim_session.hpp"
#include "sim/synthetic_feed.hpp"

namespace scanner::sim::session {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using net::ByteStream;
using WebSocket = websocket::stream<ByteStream>;

// One client's feed connection and its message count, for the fault modes.
struct FeedSink {
    WebSocket& ws;
    const SimOptions& options;
    std::size_t sent = 0;
};

// Sends one message and counts it. False when the client should get nothing
// more: the connection was closed on purpose, or the feed stalls from here on.
asio::awaitable<bool> send_counted(FeedSink& sink, std::string_view text) {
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
asio::awaitable<bool> send(FeedSink& sink, std::string_view text) {
    bool more = true;
    const std::size_t bad_every = sink.options.bad_every;
    if (bad_every != 0 && (sink.sent + 1) % bad_every == 0) {
        more = co_await send_counted(sink, bad_message(sink.sent / bad_every));
    }
    if (more) more = co_await send_counted(sink, text);
    co_return more;
}

asio::awaitable<void> send_synthetic_feed(WebSocket& ws, const SimOptions& options) {
    SyntheticFeed feed(options);
    FeedSink sink{ws, options};
    for (const std::string& text : feed.opening()) {
        if (!co_await send(sink, text)) co_return;
    }
    const Clock::time_point start = Clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const Clock::time_point due = start + feed.next_due();
        if (feed.paced() && due > Clock::now()) {
            timer.expires_at(due);
            co_await timer.async_wait(asio::use_awaitable);
        }
        for (const Outgoing& item : feed.take_due(Clock::now() - start)) {
            if (item.kind == Outgoing::Kind::ws_ping) {
                co_await ws.async_ping("sim", asio::use_awaitable);
            } else if (!co_await send(sink, item.text)) {
                co_return;
            }
        }
    }
}

// Serves the recording options.replay_file: its payloads in order, each at its
// recorded offset (scaled by the speed) after the first one. Event lines mark
// gaps, which show as the recorded silence. A bad line is reported on standard
// error with its number, on the first pass only, and skipped. At the end the
// connection stays open and silent, or with loop_replay the recording starts
// again.
asio::awaitable<void> send_replay(WebSocket& ws, const SimOptions& options) {
    auto reader = record::RecordingReader::open(options.replay_file);
    if (!reader) co_return;
    FeedSink sink{ws, options};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (bool first_pass = true;; first_pass = false) {
        std::optional<std::int64_t> first_offset;
        Clock::time_point start;
        std::size_t sent = 0;
        while (auto entry = reader->next()) {
            if (!entry->line) {
                if (first_pass) {
                    std::cerr << "scanner-sim: " << options.replay_file << ":" << entry->line_number << ": "
                              << entry->line.error() << "; line skipped\n";
                }
                continue;
            }
            const auto* payload = std::get_if<record::RecordedPayload>(&*entry->line);
            if (payload == nullptr) continue;
            if (!first_offset) {
                first_offset = payload->offset_ms;
                start = Clock::now();
            }
            if (options.speed > 0.0) {
                const double recorded_ms = static_cast<double>(payload->offset_ms - *first_offset);
                timer.expires_at(start +
                                 std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::milli>(recorded_ms / options.speed)));
                co_await timer.async_wait(asio::use_awaitable);
            }
            if (!co_await send(sink, payload->text)) co_return;
            ++sent;
        }
        // Without a single payload, looping would only spin.
        if (!options.loop_replay || sent == 0) break;
        reader->rewind();
    }
}

asio::awaitable<void> send_feed(WebSocket& ws, const SimOptions& options) {
    if (options.replay_file.empty()) {
        co_await send_synthetic_feed(ws, options);
    } else {
        co_await send_replay(ws, options);
    }
}

// Reads until the client leaves, so that its pongs and close are handled; the
// connection lives as long as this does.
asio::awaitable<void> drain(std::shared_ptr<WebSocket> ws) {
    beast::flat_buffer buffer;
    for (;;) {
        const auto [error, size] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        buffer.consume(size);
    }
}

asio::awaitable<void> serve_client(ByteStream stream, std::shared_ptr<const SimOptions> options) {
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

}  // namespace

asio::awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<const SimOptions> options) {
    co_await serve_client(ByteStream::plain(std::move(socket)), std::move(options));
}

asio::awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<const SimOptions> options,
                                std::shared_ptr<asio::ssl::context> tls) {
    co_await serve_client(co_await ByteStream::tls(std::move(socket), *tls), std::move(options));
}

}  // namespace scanner::sim::session
