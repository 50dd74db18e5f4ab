#include "net/byte_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <optional>
#include <utility>
#include <variant>

namespace scanner::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct ByteStream::Transport {
    template <class... Args>
    explicit Transport(Args&&... args)
        : stream(std::forward<Args>(args)...),
          teardown_timer(std::visit([](auto& s) { return s.get_executor(); }, stream)) {}

    std::variant<beast::tcp_stream, TlsStream> stream;
    // Bytes read from the stream beneath and not yet given to a reader:
    // ahead[ahead_begin, ahead_end).
    std::unique_ptr<char[]> ahead;
    std::size_t ahead_begin = 0;
    std::size_t ahead_end = 0;
    std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
    // Set while a socket read's handler runs; a read it starts from what is
    // ahead waits in `pending` until the handler returns (complete_read).
    bool completing = false;
    std::optional<std::pair<std::vector<asio::mutable_buffer>, IoHandler>> pending;
    std::chrono::steady_clock::duration teardown_limit = TEARDOWN_LIMIT;
    // Closes the socket when a teardown outlasts its limit. It lives with the
    // socket, not in a handler, so that it never outlives the io_context.
    asio::steady_timer teardown_timer;
};

namespace {

// Beast 1.81 posts completions through the handler's associated executor,
// which for a type-erased handler cannot be required to never block; the
// stream's own executor can. Every handler of a stream's user runs on that
// executor (its strand), so binding to it changes nothing about where they run.
template <class Stream, class Handler>
auto on_stream_executor(Stream& stream, Handler handler) {
    return asio::bind_executor(stream.get_executor(), std::move(handler));
}

beast::tcp_stream& tcp_of(std::variant<beast::tcp_stream, TlsStream>& stream) {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
}

}  // namespace

ByteStream::ByteStream(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream ByteStream::plain(asio::ip::tcp::socket socket) {
    return ByteStream(std::make_shared<Transport>(std::in_place_type<beast::tcp_stream>, std::move(socket)));
}

asio::awaitable<ByteStream> ByteStream::tls(asio::ip::tcp::socket socket, asio::ssl::context& context) {
    ByteStream stream = tls_over(std::move(socket), context);
    stream.expires_after(std::chrono::seconds(30));
    co_await stream.async_tls_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    stream.expires_never();
    co_return stream;
}

ByteStream ByteStream::tls_over(asio::ip::tcp::socket socket, asio::ssl::context& context) {
    return ByteStream(std::make_shared<Transport>(std::in_place_type<TlsStream>,
                                                  beast::tcp_stream(std::move(socket)), context));
}

ssl_st* ByteStream::tls_session() {
    auto* tls = std::get_if<TlsStream>(&transport_->stream);
    return tls != nullptr ? tls->native_handle() : nullptr;
}

void ByteStream::tls_handshake(asio::ssl::stream_base::handshake_type side, DoneHandler handler) {
    auto* tls = std::get_if<TlsStream>(&transport_->stream);
    if (tls == nullptr) {
        asio::post(get_executor(), [handler = std::move(handler)]() mutable {
            std::move(handler)(asio::error::operation_not_supported);
        });
        return;
    }
    tls->async_handshake(side, on_stream_executor(*tls, std::move(handler)));
}

ByteStream::executor_type ByteStream::get_executor() noexcept {
    return tcp_of(transport_->stream).get_executor();
}

void ByteStream::expires_after(std::chrono::steady_clock::duration limit) {
    tcp_of(transport_->stream).expires_after(limit);
}

void ByteStream::expires_never() { tcp_of(transport_->stream).expires_never(); }

namespace {

// Copies what is read ahead into `buffers`, as much as fits.
std::size_t give_ahead(ByteStream::Transport& transport, const std::vector<asio::mutable_buffer>& buffers) {
    const std::size_t given =
        asio::buffer_copy(buffers, asio::buffer(transport.ahead.get() + transport.ahead_begin,
                                                transport.ahead_end - transport.ahead_begin));
    transport.ahead_begin += given;
    return given;
}

// Completes a read from the socket. A read that the handler starts while
// bytes are still ahead (the next part of the same message, or the next
// message) waits in `pending` and is served here once the handler has
// returned, instead of through the executor: the bytes of one socket read
// reach their readers without a round through the scheduler each.
void complete_read(const std::shared_ptr<ByteStream::Transport>& transport, ByteStream::IoHandler handler,
                   boost::system::error_code error, std::size_t bytes) {
    struct Completing {
        ByteStream::Transport& transport;
        explicit Completing(ByteStream::Transport& t) : transport(t) { transport.completing = true; }
        ~Completing() {
            transport.completing = false;
            transport.pending.reset();
        }
    } completing(*transport);
    std::move(handler)(error, bytes);
    while (transport->pending) {
        auto [buffers, next] = std::move(*transport->pending);
        transport->pending.reset();
        // A read waits here only with bytes ahead; none left means the
        // stream was closed meanwhile.
        if (transport->ahead_begin == transport->ahead_end) {
            std::move(next)(asio::error::operation_aborted, std::size_t{0});
            continue;
        }
        const std::size_t given = give_ahead(*transport, buffers);
        std::move(next)(boost::system::error_code{}, given);
    }
}

}  // namespace

void ByteStream::read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) {
    Transport& transport = *transport_;
    if (transport.ahead_begin < transport.ahead_end) {
        if (transport.completing) {
            transport.pending.emplace(std::move(buffers), std::move(handler));
            return;
        }
        // Completed through the executor like any read, never inside this call.
        const std::size_t given = give_ahead(transport, buffers);
        asio::post(get_executor(), [handler = std::move(handler), given]() mutable {
            std::move(handler)(boost::system::error_code{}, given);
        });
        return;
    }
    if (asio::buffer_size(buffers) >= READ_AHEAD_BYTES) {
        // A large read (the rest of a long message) goes straight to the caller.
        auto done = [weak = std::weak_ptr(transport_), handler = std::move(handler)](
                        boost::system::error_code error, std::size_t bytes) mutable {
            if (auto alive = weak.lock(); alive && bytes > 0)
                alive->last_arrival = std::chrono::steady_clock::now();
            std::move(handler)(error, bytes);
        };
        std::visit(
            [&](auto& s) { s.async_read_some(std::move(buffers), on_stream_executor(s, std::move(done))); },
            transport.stream);
        return;
    }
    if (!transport.ahead) transport.ahead = std::make_unique_for_overwrite<char[]>(READ_AHEAD_BYTES);
    auto done = [weak = std::weak_ptr(transport_), buffers = std::move(buffers),
                 handler = std::move(handler)](boost::system::error_code error, std::size_t bytes) mutable {
        auto alive = weak.lock();
        if (!alive || bytes == 0) return std::move(handler)(error, std::size_t{0});
        alive->last_arrival = std::chrono::steady_clock::now();
        alive->ahead_begin = 0;
        alive->ahead_end = bytes;
        const std::size_t given = give_ahead(*alive, buffers);
        complete_read(alive, std::move(handler), boost::system::error_code{}, given);
    };
    std::visit(
        [&](auto& s) {
            s.async_read_some(asio::buffer(transport.ahead.get(), READ_AHEAD_BYTES),
                              on_stream_executor(s, std::move(done)));
        },
        transport.stream);
}

void ByteStream::write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) {
    std::visit(
        [&](auto& s) { s.async_write_some(std::move(buffers), on_stream_executor(s, std::move(handler))); },
        transport_->stream);
}

void ByteStream::teardown(beast::role_type role, DoneHandler handler) {
    // Beast's teardown waits for the peer's close_notify and end of stream
    // with no limit of its own; the timer closes the socket when the limit
    // passes, which ends the teardown with an error. Handlers hold the
    // transport weakly: the stream may be gone before they run.
    const std::weak_ptr<Transport> transport = transport_;
    transport_->teardown_timer.expires_after(transport_->teardown_limit);
    transport_->teardown_timer.async_wait([transport](boost::system::error_code error) {
        if (error) return;  // cancelled: the teardown finished in time
        if (auto alive = transport.lock()) beast::close_socket(tcp_of(alive->stream));
    });
    auto done = [transport, handler = std::move(handler)](boost::system::error_code error) mutable {
        if (auto alive = transport.lock()) alive->teardown_timer.cancel();
        std::move(handler)(error);
    };
    std::visit(
        [&](auto& s) {
            using beast::websocket::async_teardown;
            async_teardown(role, s, on_stream_executor(s, std::move(done)));
        },
        transport_->stream);
}

void ByteStream::close() {
    transport_->ahead_begin = transport_->ahead_end = 0;  // nothing more is read, not even what came ahead
    beast::close_socket(tcp_of(transport_->stream));
}

std::chrono::steady_clock::time_point ByteStream::last_arrival() const { return transport_->last_arrival; }

void ByteStream::set_teardown_limit(std::chrono::steady_clock::duration limit) {
    transport_->teardown_limit = limit;
}

}  // namespace scanner::net
