/*
 * Runs a WebSocket server on a thread of its own that plays a script of actions to each client and
 * records what clients do. One coroutine accepts connections and starts a session for each; a
 * session sets up TLS if there is an identity, reads the upgrade request, answers it and then
 * performs its script. The sessions write their records under a mutex, and the public getters copy
 * them under the same mutex, so a test can ask while the server runs.
 */
#include "support/ws_test_server.hpp"

#include <strings.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>

#include "net/byte_stream.hpp"

// GCC 12 pairs the inlined allocation of an Asio awaitable frame (its
// recycling allocator) with the wrong deallocation when it checks the
// server's session; the frame is allocated and freed by Asio alike.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace scanner::test_support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using scanner::net::ByteStream;

// Copies everything into strings of its own, since the request lives only as long as its session.
// Fields keep their order and repetitions; the version is Beast's number, 11 for HTTP/1.1.
ReceivedRequest received(const http::request<http::string_body>& request) {
    ReceivedRequest copy;
    copy.method = std::string(request.method_string());
    copy.target = std::string(request.target());
    copy.version = request.version();
    for (const auto& field : request) copy.fields.emplace_back(field.name_string(), field.value());
    copy.body = request.body();
    return copy;
}

}  // namespace

// Finds the first field of that name, ignoring case, and gives an empty string when there is none,
// just as for a field with an empty value. The sizes are compared first because strncasecmp looks
// at the given length only: "Sec-WebSocket" (13 characters) would otherwise match
// "Sec-WebSocket-Key".
std::string ReceivedRequest::field(std::string_view name) const {
    for (const auto& [field_name, value] : fields) {
        if (field_name.size() == name.size() &&
            strncasecmp(field_name.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return "";
}

struct ScriptedWsServer::Impl {
    Impl(std::function<Script(int)> script_for, std::optional<CertifiedKey> identity,
         const std::string& address, UpgradeAnswer answer)
        : script_for(std::move(script_for)), answer(answer), acceptor(io) {
        if (identity) {
            tls.emplace(ssl::context::tls_server);
            tls->use_certificate_chain(asio::buffer(identity->cert_pem));
            tls->use_private_key(asio::buffer(identity->key_pem), ssl::context::pem);
        }
        // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
        const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        acceptor.listen();
        // Spawned before the thread starts, so that run() finds work and does not return at once.
        // The socket already listens by then, so a client may connect as soon as the constructor
        // is done.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    // Stopping makes run() return even while sessions wait for ever, so the join ends. The
    // suspended sessions are destroyed later, with the io_context, when no thread runs them any
    // more.
    ~Impl() {
        io.stop();
        thread.join();
    }

    asio::awaitable<void> accept_loop() {
        // Connections are numbered from 0 in the order they are accepted; script_for is called
        // with that number on the server's thread.
        for (int connection = 0;; ++connection) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            {
                std::lock_guard lock(mutex);
                accept_times.push_back(Clock::now());
            }
            asio::co_spawn(io, serve(std::move(socket), script_for(connection)), asio::detached);
        }
    }

    // Takes the socket and the script by value: the coroutine outlives the call in the accept loop
    // and must own both.
    asio::awaitable<void> serve(tcp::socket socket, Script script) {
        if (!tls) {
            co_await serve_websocket(ByteStream::plain(std::move(socket)), std::move(script));
            co_return;
        }
        // Declared outside the try block so that only errors in setting up TLS count as TLS
        // failures, not those of the session that follows.
        std::optional<ByteStream> tls_stream;
        try {
            tls_stream.emplace(co_await ByteStream::tls(std::move(socket), *tls));
        } catch (const boost::system::system_error&) {
            std::lock_guard lock(mutex);
            ++tls_failures;
            co_return;
        }
        co_await serve_websocket(std::move(*tls_stream), std::move(script));
    }

    // One stream type for plain and TLS clients: the server's WebSocket code is
    // compiled once.
    asio::awaitable<void> serve_websocket(ByteStream stream, Script script) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read as plain HTTP first, so that it can be recorded and refused or left
        // unanswered; an accepted one is handed to the WebSocket stream below.
        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
        {
            // Recorded before any answer goes out, so a client that has its answer finds its
            // request in requests(). The lock ends before the next co_await.
            std::lock_guard lock(mutex);
            requests.push_back(received(request));
        }
        if (answer == UpgradeAnswer::never) {
            // A timer that never expires keeps this coroutine, and with it the open connection,
            // until the server is destroyed.
            asio::steady_timer never(io, asio::steady_timer::time_point::max());
            co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        if (answer == UpgradeAnswer::unauthorized) {
            http::response<http::string_body> declined(http::status::unauthorized, request.version());
            declined.set(http::field::content_type, "application/json");
            declined.body() = R"({"error":"invalid api key"})";
            // Sets the Content-Length from the body, 27 here, so the client knows where the answer
            // ends.
            declined.prepare_payload();
            co_await http::async_write(stream, declined, asio::as_tuple(asio::use_awaitable));
            stream.close();
            co_return;
        }
        websocket::stream<ByteStream> ws(std::move(stream));
        // Sends each message as one frame, however long, instead of letting Beast split it.
        ws.auto_fragment(false);
        // Beast calls this from within reads, and a session starts reading messages only after its
        // script. A ping that arrives during a Wait is therefore recorded with the time it is
        // read, not the time it came.
        ws.control_callback([this](websocket::frame_type kind, std::string_view payload) {
            std::lock_guard lock(mutex);
            if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
            if (kind == websocket::frame_type::ping) ping_times.push_back(Clock::now());
        });
        co_await ws.async_accept(request, asio::use_awaitable);

        // Each action is awaited before the next begins. An error throws out of the session and
        // ends it alone, as it was spawned detached.
        for (const Action& action : script) {
            if (const auto* text = std::get_if<SendText>(&action)) {
                // The message kind stays set on the stream, so every send sets its own.
                ws.text(true);
                co_await ws.async_write(asio::buffer(text->payload), asio::use_awaitable);
            } else if (const auto* binary = std::get_if<SendBinary>(&action)) {
                ws.binary(true);
                co_await ws.async_write(asio::buffer(binary->payload), asio::use_awaitable);
            } else if (const auto* ping = std::get_if<SendPing>(&action)) {
                co_await ws.async_ping(websocket::ping_data(ping->payload), asio::use_awaitable);
            } else if (const auto* pong = std::get_if<SendPong>(&action)) {
                co_await ws.async_pong(websocket::ping_data(pong->payload), asio::use_awaitable);
            } else if (const auto* wait = std::get_if<Wait>(&action)) {
                asio::steady_timer timer(io, wait->duration);
                co_await timer.async_wait(asio::use_awaitable);
            } else if (const auto* close = std::get_if<Close>(&action)) {
                {
                    std::lock_guard lock(mutex);
                    // Keeps the first close over all connections, timed before the close frame is
                    // sent, so that a client's reaction cannot seem to come earlier.
                    if (!first_close_time) first_close_time = Clock::now();
                }
                co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, close->reason),
                                        asio::use_awaitable);
            } else if (const auto* raw = std::get_if<SendRawAndDrop>(&action)) {
                // Writes below the WebSocket layer, so the bytes go out without a frame header and
                // the script can send partial or malformed frames. The connection then ends
                // without a closing handshake, and later actions are not run.
                co_await asio::async_write(ws.next_layer(), asio::buffer(raw->bytes), asio::use_awaitable);
                ws.next_layer().close();
                co_return;
            } else if (const auto* held = std::get_if<SendRawAndHold>(&action)) {
                // Also bypasses the framing, but keeps the connection open, so the client goes on
                // waiting for whatever should follow the bytes.
                co_await asio::async_write(ws.next_layer(), asio::buffer(held->bytes), asio::use_awaitable);
                asio::steady_timer never(io, asio::steady_timer::time_point::max());
                co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
        }
        // Reads until the connection ends: returning after the script would drop the client, and
        // Beast answers pings and closes while reading. The messages themselves are discarded.
        for (;;) {
            const auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            buffer.consume(size);
        }
    }

    std::function<Script(int)> script_for;
    UpgradeAnswer answer;
    // Empty for a plain server. Declared before the io_context so that it outlives the suspended
    // sessions, whose TLS streams were made from it.
    std::optional<ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    // Guards the records declared after it, which the server's thread writes and the test's
    // threads read.
    mutable std::mutex mutex;
    std::vector<Clock::time_point> accept_times;
    std::vector<ReceivedRequest> requests;
    std::vector<std::string> pongs;
    std::vector<Clock::time_point> ping_times;
    std::optional<Clock::time_point> first_close_time;
    std::size_t tls_failures = 0;
};

// Gives every connection a copy of the same script, whatever its number.
ScriptedWsServer::ScriptedWsServer(Script script, std::optional<CertifiedKey> identity, std::string address,
                                   UpgradeAnswer answer)
    : impl_(std::make_unique<Impl>([script = std::move(script)](int) { return script; }, std::move(identity),
                                   address, answer)) {}

ScriptedWsServer ScriptedWsServer::per_connection(std::function<Script(int connection)> script_for) {
    return ScriptedWsServer(
        std::make_unique<Impl>(std::move(script_for), std::nullopt, "127.0.0.1", UpgradeAnswer::accept));
}

// Takes a finished Impl by pointer: its thread and coroutines hold its address, so it must stay
// where it was built.
ScriptedWsServer::ScriptedWsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScriptedWsServer::~ScriptedWsServer() = default;

std::uint16_t ScriptedWsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedWsServer::url(std::string_view scheme, std::string_view host,
                                  std::string_view resource) const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port()) +
           std::string(resource);
}

std::vector<ScriptedWsServer::Clock::time_point> ScriptedWsServer::accept_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accept_times;
}

std::vector<ReceivedRequest> ScriptedWsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<ScriptedWsServer::Clock::time_point> ScriptedWsServer::ping_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ping_times;
}

std::vector<std::string> ScriptedWsServer::pongs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pongs;
}

// Empty until some session reaches a Close action; a close begun by the client does not set it.
std::optional<ScriptedWsServer::Clock::time_point> ScriptedWsServer::first_close_time() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->first_close_time;
}

std::size_t ScriptedWsServer::tls_failures() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tls_failures;
}

}  // namespace scanner::test_support
