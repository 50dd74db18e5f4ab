// One client QUIC connection on ngtcp2 and GnuTLS, driven by Boost.Asio: one
// UDP socket, the connection's expiry timer, packets in and out. It offers the
// few stream operations the feed needs as awaitable steps.
//
// Threading: an object is used by one coroutine at a time, and every socket and
// timer operation it starts runs on the executor of its socket; give it a
// strand (or a single-threaded context) so that nothing of one connection ever
// runs on two threads at once.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feed/quic_target.hpp"

namespace scanner::feed {

// Transport parameters the client announces. Stream and connection windows let
// a 2,000,000-byte message (plus its 4-byte length) through in one go.
struct QuicTransportLimits {
    // Flow-control window of each server-opened unidirectional stream; the
    // client never reads past one message, so it is never extended.
    std::uint64_t stream_window_uni = 2 * 1024 * 1024;
    // Window of the client's own bidirectional stream (the authentication reply).
    std::uint64_t stream_window_bidi_local = 256 * 1024;
    // Connection-level window, given back as buffered stream data is released.
    std::uint64_t connection_window = 16 * 1024 * 1024;
    // Unidirectional streams the server may have open at once; raised by one
    // for each stream the client releases.
    std::uint64_t max_streams_uni = 100;
    // Idle time-out: the connection fails after this long without a packet.
    std::uint64_t idle_timeout_ms = 30'000;
};

struct NgtcpConnDeleter {
    void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
};

class QuicConnection {
public:
    // Creates the client side of a connection to target over the bound socket
    // (nothing is sent yet). Fails with the library's description.
    static std::expected<std::unique_ptr<QuicConnection>, std::string> create(
        boost::asio::ip::udp::socket socket, const QuicTarget& target, const QuicClientConfig& config,
        const QuicTransportLimits& limits = {});

    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;
    ~QuicConnection();

    // Runs the handshake to completion, or fails with the transport's description
    // (certificate rejected, ALPN refused, peer closed, idle time-out).
    boost::asio::awaitable<std::expected<void, std::string>> handshake();

    // Opens a client bidirectional stream, waiting while the server's stream
    // limit does not allow one.
    boost::asio::awaitable<std::expected<std::int64_t, std::string>> open_bidi_stream();

    // Hands all bytes to the stream's send side, as many calls as it takes.
    boost::asio::awaitable<std::expected<void, std::string>> write_all(std::int64_t stream_id,
                                                                       std::string_view bytes);

    // Reads exactly destination.size() bytes from a stream. Fails when the
    // stream ends or is reset before that many bytes came, or the connection fails.
    boost::asio::awaitable<std::expected<void, std::string>> read_exact(std::int64_t stream_id,
                                                                        std::span<std::byte> destination);

    // The next unidirectional stream the server opened, strictly in the order
    // of the stream numbers (a stream whose first packet is late is waited
    // for, as opening a stream opens all lower-numbered ones), or the
    // connection's error once it has failed.
    boost::asio::awaitable<std::expected<std::int64_t, std::string>> next_uni_stream();

    // Stops reading a server stream: its buffered data is dropped, the server is
    // asked to stop sending (when it had not finished the stream), and the
    // server may open one more stream. The library's stream object is freed
    // at once when the stream had ended, otherwise once the server resets it
    // or the stop request had time to arrive.
    void release_uni_stream(std::int64_t stream_id);

    // Closes the connection with an application error code and reason, sending
    // the close at once (nothing is sent when the connection is already gone).
    void close(std::uint64_t code, std::string_view reason);

    // Whether the library still holds its object for a stream; a released
    // server stream stops being held as described at release_uni_stream.
    bool holds_library_stream(std::int64_t stream_id) const;

    // What ended the connection, once something has.
    const std::optional<std::string>& error() const { return error_; }

    // The callbacks' entry points; the free trampolines call these.
    int on_stream_data(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data,
                       std::size_t length);
    int on_stream_open(std::int64_t stream_id);
    int on_stream_reset(std::int64_t stream_id);
    ngtcp2_conn* native() const { return conn_.get(); }

private:
    // Data received on one stream and not yet consumed.
    struct StreamBuffer {
        std::vector<std::byte> bytes;  // received bytes, from read_offset on not yet read
        std::size_t read_offset = 0;   // bytes already handed to a reader
        bool finished = false;         // the peer ended the stream
        bool reset = false;            // the peer reset the stream
        std::uint64_t uncredited = 0;  // received bytes not yet given back to the connection window
        bool limit_raised = false;     // the library already let the server open one more for it
    };

    QuicConnection(boost::asio::ip::udp::socket socket, const QuicTarget& target);

    // Sends what the connection has to send, then waits for a datagram or the
    // expiry time, and processes what came.
    boost::asio::awaitable<void> pump();
    void receive_available();
    void handle_expiry();
    void flush();
    void fail(std::string description);
    void fail_with_library_error(int liberr, std::string_view where);
    void send_connection_close(const ngtcp2_connection_close_error& close_error);
    void send_datagram(std::span<const std::uint8_t> datagram);
    std::string peer_close_description();
    StreamBuffer* find_stream(std::int64_t stream_id);
    void give_back_window(std::uint64_t bytes);
    // Frees the library's object of a released server stream; never called
    // from inside a library callback.
    void free_library_stream(std::int64_t stream_id);
    void free_released_streams();

    // A released stream the server was asked to stop, and since when.
    struct StoppingStream {
        std::int64_t stream_id;
        std::chrono::steady_clock::time_point since;
    };

    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer timer_;
    boost::asio::ip::udp::endpoint remote_;
    boost::asio::ip::udp::endpoint local_;
    ngtcp2_path path_{};
    QuicTransportLimits limits_;

    // Declared before conn_ so that the TLS session outlives the connection
    // that refers to it, and conn_ref_ outlives both.
    ngtcp2_crypto_conn_ref conn_ref_{};
    QuicTlsSession tls_;
    std::unique_ptr<ngtcp2_conn, NgtcpConnDeleter> conn_;

    std::optional<std::string> error_;
    bool close_sent_ = false;

    // The one outgoing stream and its bytes (the authentication line), kept
    // until the connection ends because ngtcp2 resends from them.
    std::int64_t sending_stream_ = -1;
    std::string sending_storage_;
    std::size_t sending_offset_ = 0;

    // Buffered streams by number: the client's bidirectional stream and the
    // server's unidirectional ones.
    std::map<std::int64_t, StreamBuffer> uni_streams_;
    std::optional<std::int64_t> current_uni_stream_;
    std::int64_t next_uni_stream_id_ = 3;   // the server's first unidirectional stream
    std::uint64_t waiting_uncredited_ = 0;  // uncredited bytes of streams not being read
    std::uint64_t credit_due_ = 0;          // window to give back once out of the callbacks
    std::int64_t bidi_stream_ = -1;
    StreamBuffer bidi_buffer_;

    // Released streams whose library objects are still to be freed: the ones
    // asked to stop, in release order, and the ones the server has reset
    // since (freed after the packets at hand are processed).
    std::deque<StoppingStream> stopping_streams_;
    std::vector<std::int64_t> reset_released_streams_;

    std::vector<std::uint8_t> datagram_buffer_;
};

}  // namespace scanner::feed
