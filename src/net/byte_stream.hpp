// A byte stream to one peer, plain TCP or TLS, behind a single type: the
// WebSocket client, the simulator's session and the WebSocket tests' server
// compile their HTTP and WebSocket code once, over this stream, instead of
// once per transport.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

struct ssl_st;

namespace scanner::net {

// How long the end of a connection (the peer's TLS close_notify, its TCP FIN)
// is waited for once the closing handshake has begun; then the socket is
// closed regardless. A peer that never finishes the handshake must not hold
// the connection, or whoever waits on it, for ever.
inline constexpr std::chrono::milliseconds TEARDOWN_LIMIT{1000};

// Reads ask the stream beneath for up to this many bytes at once and keep what
// the caller did not ask for: a WebSocket message then costs one socket read
// instead of one per frame header and payload, and the reads that follow a
// socket read are served without a round through the scheduler each.
inline constexpr std::size_t READ_AHEAD_BYTES = 64 * 1024;

// Satisfies Beast's AsyncStream; the websocket stream's closing handshake uses
// the async_teardown and beast_close_socket overloads below. Every handler
// runs on the executor of the socket it was made from.
class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    // A connected socket as it is.
    static ByteStream plain(boost::asio::ip::tcp::socket socket);

    // A connected socket with TLS over it, before the TLS handshake: set the
    // session up through tls_session(), then call async_tls_handshake.
    static ByteStream tls_over(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);

    // An accepted socket after the server side of a TLS handshake, which has
    // 30 seconds to finish; throws boost::system::system_error if it fails.
    static boost::asio::awaitable<ByteStream> tls(boost::asio::ip::tcp::socket socket,
                                                  boost::asio::ssl::context& context);

    ByteStream(ByteStream&&) noexcept;
    ByteStream& operator=(ByteStream&&) noexcept;
    ~ByteStream();

    executor_type get_executor() noexcept;

    // A time limit for the operations that follow, on the TCP stream beneath.
    void expires_after(std::chrono::steady_clock::duration limit);
    void expires_never();

    // The TLS session, or null for a plain stream.
    ssl_st* tls_session();

    template <class Token>
    auto async_tls_handshake(boost::asio::ssl::stream_base::handshake_type side, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this, side](auto handler) { tls_handshake(side, DoneHandler(std::move(handler))); }, token);
    }

    // Closes the socket at once; operations in flight end with an error.
    void close();

    // Replaces TEARDOWN_LIMIT for this stream's teardown.
    void set_teardown_limit(std::chrono::steady_clock::duration limit);

    // When a read last brought bytes from the peer (the time the stream was
    // made before the first): what a keep-alive measures silence from.
    std::chrono::steady_clock::time_point last_arrival() const;

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, std::vector<boost::asio::mutable_buffer> list) {
                read_some(std::move(list), IoHandler(std::move(handler)));
            },
            token, buffer_list<boost::asio::mutable_buffer>(buffers));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, std::vector<boost::asio::const_buffer> list) {
                write_some(std::move(list), IoHandler(std::move(handler)));
            },
            token, buffer_list<boost::asio::const_buffer>(buffers));
    }

    // Ends the connection at the end of the WebSocket closing handshake: TLS
    // close_notify where there is TLS, then the TCP shutdown; the socket is
    // closed when the peer has not finished within the teardown limit.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
        boost::asio::async_initiate<Handler, void(boost::system::error_code)>(
            [&stream, role](auto done) { stream.teardown(role, DoneHandler(std::move(done))); }, handler);
    }

    // Closes the socket at once (the WebSocket stream's timeouts).
    friend void beast_close_socket(ByteStream& stream) { stream.close(); }

    struct Transport;  // the stream's state, defined by the implementation

private:
    explicit ByteStream(std::shared_ptr<Transport> transport);

    template <class Buffer, class Buffers>
    static std::vector<Buffer> buffer_list(const Buffers& buffers) {
        return std::vector<Buffer>(boost::asio::buffer_sequence_begin(buffers),
                                   boost::asio::buffer_sequence_end(buffers));
    }

    void read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler handler);
    void write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler handler);
    void teardown(boost::beast::role_type role, DoneHandler handler);
    void tls_handshake(boost::asio::ssl::stream_base::handshake_type side, DoneHandler handler);

    // Shared so that the teardown's timer can tell whether the stream is still there.
    std::shared_ptr<Transport> transport_;
};

}  // namespace scanner::net
