#include "feed/quic_feed.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>

#include "feed/alongside.hpp"
#include "feed/quic_connection.hpp"
#include "feed/quic_target.hpp"
#include "feed/reconnect.hpp"
#include "market/json_text.hpp"
#include "text/utf8.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// The reply buffer's starting room; it grows up to AUTH_REPLY_LIMIT.
constexpr std::size_t REPLY_START_CAPACITY = 256;
// The success marker looked for anywhere in the reply.
constexpr std::string_view AUTH_OK_MARKER = "\"ok\"";

// Reads the reply line one byte at a time up to its line feed (not kept).
awaitable<std::expected<std::string, std::string>> read_reply_line(QuicConnection& quic,
                                                                   std::int64_t stream) {
    std::string line;
    line.reserve(REPLY_START_CAPACITY);
    for (;;) {
        std::byte byte{};
        if (auto read = co_await quic.read_exact(stream, {&byte, 1}); !read) {
            co_return std::unexpected("read_line failed: " + read.error());
        }
        if (byte == std::byte{'\n'}) co_return line;
        line.push_back(static_cast<char>(byte));
        if (line.size() > AUTH_REPLY_LIMIT) co_return std::unexpected("Response too large");
    }
}

// Reads the one message of a server stream. Whatever goes wrong here costs
// this message only: the result is then empty.
awaitable<std::optional<std::string>> read_message(QuicConnection& quic, std::int64_t stream) {
    std::array<std::byte, 4> prefix{};
    if (!co_await quic.read_exact(stream, prefix)) co_return std::nullopt;
    const std::uint32_t length = (std::to_integer<std::uint32_t>(prefix[0]) << 24) |
                                 (std::to_integer<std::uint32_t>(prefix[1]) << 16) |
                                 (std::to_integer<std::uint32_t>(prefix[2]) << 8) |
                                 std::to_integer<std::uint32_t>(prefix[3]);
    if (length > MAX_MESSAGE_LEN) co_return std::nullopt;

    std::string text(length, '\0');
    if (!co_await quic.read_exact(stream, std::as_writable_bytes(std::span(text)))) co_return std::nullopt;
    co_return std::optional<std::string>(std::move(text));
}

// The next server stream's message (empty when that message failed), or the
// error that ended the connection.
awaitable<std::expected<std::optional<std::string>, std::string>> next_message(QuicConnection& quic) {
    auto stream = co_await quic.next_uni_stream();
    if (!stream) co_return std::unexpected(stream.error());
    std::optional<std::string> text = co_await read_message(quic, *stream);
    quic.release_uni_stream(*stream);
    co_return std::expected<std::optional<std::string>, std::string>(std::move(text));
}

// Hands one message to the store, on a worker of its own: co_spawn starts a
// coroutine inline when the calling thread runs its executor, and moving on
// through post frees that thread, and with it the connection's strand.
awaitable<void> apply_text(market::MessageApplier& applier, std::string text) {
    co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
    applier.apply(std::move(text));  // the decoder refuses text that is not UTF-8
}

// Applies one message per server stream, in stream order, until the
// connection fails, and gives the error that ended it. Each message is applied
// while the next one is read; both are joined before going on, so the store
// still takes them one at a time.
awaitable<std::string> receive_messages(QuicConnection& quic, market::SharedStore& store,
                                        asio::any_io_executor apply_executor) {
    // One applier for the connection: its decoder and staging table are
    // reused from message to message, which are joined one by one.
    market::MessageApplier applier(store);
    std::optional<std::string> applying;
    for (;;) {
        // (if/else, not ?:, around the co_awaits: GCC 12 destroys temporaries
        // of a conditional expression with co_await in it twice)
        std::expected<std::optional<std::string>, std::string> next;
        if (applying) {
            next = co_await alongside(next_message(quic), apply_executor,
                                      apply_text(applier, std::move(*applying)));
        } else {
            next = co_await next_message(quic);
        }
        if (!next) co_return std::move(next.error());
        applying = std::move(*next);
    }
}

}  // namespace

std::string format_auth_line(std::string_view api_key) {
    std::string line = R"({"action":"auth","api_key":)";
    market::append_json_string(line, api_key);
    line += "}\n";
    return line;
}

awaitable<std::string> run_quic_attempt(std::string quic_url, std::string api_key, market::SharedStore& store,
                                        asio::any_io_executor apply_executor,
                                        std::optional<std::string> trust_roots_pem) {
    // 1. Where to connect, resolved afresh.
    auto target = parse_quic_url(quic_url);
    if (!target) co_return target.error();

    // 2. TLS 1.3 settings with the trusted roots.
    auto config = trust_roots_pem ? build_quic_client_config(*trust_roots_pem) : build_quic_client_config();
    if (!config) co_return config.error();

    // 3. A fresh local UDP socket and the connection on it.
    auto socket = open_quic_endpoint(co_await asio::this_coro::executor);
    if (!socket) co_return socket.error();
    auto connection = QuicConnection::create(std::move(*socket), *target, *config);
    if (!connection) co_return connection.error();
    QuicConnection& quic = **connection;

    // 4. Handshake, with no deadline of the client's own.
    if (auto done = co_await quic.handshake(); !done) co_return done.error();

    // 5. The authentication stream.
    auto auth_stream = co_await quic.open_bidi_stream();
    if (!auth_stream) co_return auth_stream.error();

    // 6. The request line.
    if (auto written = co_await quic.write_all(*auth_stream, format_auth_line(api_key)); !written) {
        co_return written.error();
    }

    // 7. and 8. The reply line, as UTF-8 text.
    auto reply = co_await read_reply_line(quic, *auth_stream);
    if (!reply) co_return reply.error();
    if (!text::is_valid_utf8(*reply)) co_return "authentication reply is not valid UTF-8";

    // 9. The verdict.
    if (reply->find(AUTH_OK_MARKER) == std::string::npos) {
        quic.close(QUIC_CLOSE_CODE, "auth-failed");
        co_return "QUIC auth failed: " + *reply;
    }
    market::set_connected(store, true);

    // 10. One message per server stream, in stream order, until the connection fails.
    std::string error = co_await receive_messages(quic, store, apply_executor);
    quic.close(QUIC_CLOSE_CODE, "done");
    co_return "QUIC uni stream error: " + error;
}

awaitable<void> run_quic_feed(std::string quic_url, std::optional<std::string> api_key,
                              market::StoreHandle store, std::optional<std::string> trust_roots_pem) {
    const auto executor = co_await asio::this_coro::executor;
    // Every attempt runs on this strand, so the connection's socket and timer
    // handlers never run on two worker threads at once.
    const auto strand = asio::make_strand(executor);
    const std::string key = api_key.value_or("");
    asio::steady_timer pause(executor);

    for (;;) {
        market::set_connected(*store, false);
        try {
            // The error that ends the attempt is dropped.
            co_await asio::co_spawn(
                strand, run_quic_attempt(quic_url, key, *store, executor, trust_roots_pem), use_awaitable);
        } catch (const std::exception&) {
            // A broken attempt is treated like a failed one: pause and retry.
        }
        market::set_connected(*store, false);
        pause.expires_after(RECONNECT_PAUSE);
        co_await pause.async_wait(use_awaitable);
    }
}

}  // namespace scanner::feed
