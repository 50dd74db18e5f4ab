#include "sim/sim_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>
#include <variant>

#include "record/recording_file.hpp"
#include "sim/synthetic_feed.hpp"

namespace scanner::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Undecodable texts, in turn: truncated JSON, an unknown tag, a float where an
// integer belongs, no JSON at all. All valid UTF-8, so the transport keeps them.
constexpr std::array<std::string_view, 4> BAD_MESSAGES = {
    R"({"type":"update","symbols":[{"sym":"BAD")",
    R"({"type":"Update","symbols":[]})",
    R"({"type":"update","symbols":[{"sym":"BAD","last":1.5,"vol":12.5,"hod":1.5,"hodc":1,"dvol":18.75,"tc":1,"vpm":1}]})",
    "not json at all",
};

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
        more = co_await send_counted(sink, BAD_MESSAGES[(sink.sent / bad_every) % BAD_MESSAGES.size()]);
    }
    if (more) more = co_await send_counted(sink, text);
    co_return more;
}

template <class WebSocket>
asio::awaitable<void> send_synthetic_feed(WebSocket& ws, const SimOptions& options) {
    SyntheticFeed feed(options);
    FeedSink<WebSocket> sink{ws, options};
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
template <class WebSocket>
asio::awaitable<void> send_replay(WebSocket& ws, const SimOptions& options) {
    auto reader = record::RecordingReader::open(options.replay_file);
    if (!reader) co_return;
    FeedSink<WebSocket> sink{ws, options};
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

template <class WebSocket>
asio::awaitable<void> send_feed(WebSocket& ws, const SimOptions& options) {
    if (options.replay_file.empty()) {
        co_await send_synthetic_feed(ws, options);
    } else {
        co_await send_replay(ws, options);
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

// Whether the upgrade request may have the feed: the path, then the key.
http::status check_request(const http::request<http::string_body>& request, const SimOptions& options) {
    if (!websocket::is_upgrade(request)) return http::status::bad_request;
    const auto target = boost::urls::parse_origin_form(request.target());
    if (!target || target->encoded_path() != SIM_PATH) return http::status::not_found;
    if (options.api_key) {
        const auto params = target->params();
        const auto key = params.find("api_key");
        if (key == params.end() || !(*key).has_value || (*key).value != *options.api_key) {
            return http::status::unauthorized;
        }
    }
    return http::status::ok;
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

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const SimOptions> options,
                                       std::shared_ptr<ssl::context> tls) {
    beast::tcp_stream tcp_stream(std::move(socket));
    if (!tls) {
        co_await serve_client(std::move(tcp_stream), std::move(options));
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), *tls);
    beast::get_lowest_layer(tls_stream).expires_after(std::chrono::seconds(30));
    co_await tls_stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
    co_await serve_client(std::move(tls_stream), std::move(options));
}

}  // namespace

SimServer::SimServer(asio::io_context& io, SimOptions options)
    : io_(io), options_(std::make_shared<const SimOptions>(std::move(options))), acceptor_(io) {}

std::expected<std::unique_ptr<SimServer>, std::string> SimServer::create(asio::io_context& io,
                                                                         SimOptions options) {
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(options.bind_address, error);
    if (error) return std::unexpected("not an IP address: " + options.bind_address);
    if (!address.is_loopback())
        return std::unexpected("refusing to listen on non-loopback address " + options.bind_address);

    std::unique_ptr<SimServer> server(new SimServer(io, std::move(options)));
    const SimOptions& settings = *server->options_;
    if (!settings.tls_cert_file.empty()) {
        server->tls_ = std::make_shared<ssl::context>(ssl::context::tls_server);
        server->tls_->use_certificate_chain_file(settings.tls_cert_file, error);
        if (error) return std::unexpected("cannot load " + settings.tls_cert_file + ": " + error.message());
        server->tls_->use_private_key_file(settings.tls_key_file, ssl::context::pem, error);
        if (error) return std::unexpected("cannot load " + settings.tls_key_file + ": " + error.message());
    }

    const tcp::endpoint endpoint(address, settings.port);
    tcp::acceptor& acceptor = server->acceptor_;
    if (acceptor.open(endpoint.protocol(), error); !error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) return std::unexpected("cannot listen on " + settings.bind_address + ": " + error.message());
    return server;
}

void SimServer::start() {
    auto accept_loop = [](SimServer* server) -> asio::awaitable<void> {
        for (;;) {
            // Each client gets a strand of its own: its reader and writer never run at once.
            tcp::socket socket =
                co_await server->acceptor_.async_accept(asio::make_strand(server->io_), asio::use_awaitable);
            const auto executor = socket.get_executor();
            asio::co_spawn(executor, serve_connection(std::move(socket), server->options_, server->tls_),
                           [](std::exception_ptr) {});  // a client's failure ends only that client
        }
    };
    asio::co_spawn(acceptor_.get_executor(), accept_loop(this), [](std::exception_ptr) {});
}

std::string SimServer::url() const {
    const tcp::endpoint endpoint = acceptor_.local_endpoint();
    const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                        : endpoint.address().to_string();
    return std::string(tls_ ? "wss" : "ws") + "://" + host + ":" + std::to_string(endpoint.port()) +
           std::string(SIM_PATH);
}

std::uint16_t SimServer::port() const { return acceptor_.local_endpoint().port(); }

}  // namespace scanner::sim
