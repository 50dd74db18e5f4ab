// The engine behind QuicConnection: the library's connection, its socket and
// timers, and everything held for the consumer. Its loop is four members:
// run_io waits for datagrams and hands them to the library, run_timer handles
// the library's expiry, step settles after anything happened (stream
// requests to the library, finished messages into the queue, packets out)
// and re-arms the timer, and the callbacks feed the stream ledger. The
// request/reply exchange and the message queue are the consumer's side.
//
// Everything but next_message, abandon's scheduling and the counters runs on
// the socket's strand. For the feed layer's implementation files only.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feed/detail/datagram_receiver.hpp"
#include "feed/detail/quic_connection.hpp"
#include "feed/detail/quic_stream_ledger.hpp"
#include "feed/detail/quic_tls.hpp"

namespace scanner::feed {

// The library's clock: the steady clock in nanoseconds.
inline ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

class QuicEngine {
public:
    // Use create(): the engine only lives in a shared_ptr, which its I/O
    // coroutines hold while they run.
    QuicEngine(boost::asio::ip::udp::socket socket, const parse::QuicTarget& target,
               const QuicTransportLimits& limits);
    QuicEngine(const QuicEngine&) = delete;
    QuicEngine& operator=(const QuicEngine&) = delete;

    // The engine with its TLS session and library connection, I/O started.
    // A failure is QuicFeedErrc::handshake.
    static std::expected<std::shared_ptr<QuicEngine>, FeedError> create(boost::asio::ip::udp::socket socket,
                                                                        const parse::QuicTarget& target,
                                                                        const QuicClientConfig& config,
                                                                        const QuicTransportLimits& limits);

    boost::asio::any_io_executor executor() { return socket_.get_executor(); }

    // The consumer's side (see QuicConnection); on the strand but
    // next_message. A failure's code is QuicFeedErrc::handshake,
    // auth_exchange and connection_ended respectively, its detail the
    // connection's description.
    boost::asio::awaitable<std::expected<void, FeedError>> handshake();
    boost::asio::awaitable<std::expected<std::string, FeedError>> request_line(std::string_view request,
                                                                               std::size_t reply_limit);
    boost::asio::awaitable<std::expected<std::string, FeedError>> next_message();
    // The consumer has taken a message of `bytes` bytes: its window comes back.
    void on_consumed(std::uint64_t bytes);
    void close_now(std::uint64_t code, std::string_view reason);
    // The owner is gone: close, and end the queue with nobody to take from it.
    void abandon();
    QuicConnectionCounters counters() const;
    std::vector<std::int64_t> released_streams_still_held() const;

private:
    // Data received on the client's bidirectional stream (the reply).
    struct ReplyBuffer {
        std::vector<std::byte> bytes;  // everything received, line feed and beyond
        bool finished = false;         // the peer ended the stream
        bool reset = false;            // the peer reset the stream
    };

    // The queue of finished messages to the consumer: an empty error code
    // and a message, or, last, the connection's error code and description.
    using MessageQueue =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

    struct ConnDeleter {
        void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
    };

    std::expected<void, FeedError> start_library(const QuicClientConfig& config,
                                                 const std::string& server_name);

    // The loop.
    static boost::asio::awaitable<void> run_io(std::shared_ptr<QuicEngine> self);
    static boost::asio::awaitable<void> run_timer(std::shared_ptr<QuicEngine> self);
    boost::asio::awaitable<void> drain_queue();
    void step();
    void settle();
    void receive_available();
    void process_datagram(std::span<const std::uint8_t> datagram);
    void handle_due_expiry();
    void arm_timer();
    void apply_stream_requests();
    void fill_queue();
    void flush();
    void send_datagram(std::span<const std::uint8_t> datagram);
    void send_connection_close(const ngtcp2_connection_close_error& close_error);

    // Keep-alive PINGs from now on, at the interval the negotiated idle
    // time-out calls for.
    void start_keep_alive();
    // Wakes the set-up steps waiting for a change.
    void notify_waiters() { changed_.cancel(); }
    boost::asio::awaitable<void> wait_for_change();

    void fail(std::string description);
    void fail_with_library_error(int liberr, std::string_view where);

    // Library callbacks: thin trampolines to these members, no exception leaves them.
    static ngtcp2_callbacks library_callbacks();
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* conn_ref);
    static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                                const std::uint8_t* data, std::size_t length, void* user_data, void*);
    static int stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data);
    static int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t,
                            void* user_data, void*);
    int on_stream_data(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data,
                       std::size_t length);
    int on_stream_open(std::int64_t stream_id);
    int on_stream_reset(std::int64_t stream_id);

    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer timer_;    // at or before the library's next expiry
    boost::asio::steady_timer changed_;  // cancelled when the set-up steps should look again
    boost::asio::ip::udp::endpoint remote_;
    boost::asio::ip::udp::endpoint local_;
    ngtcp2_path path_{};

    // Declared before conn_ so that the TLS session outlives the connection
    // that refers to it, and conn_ref_ outlives both.
    ngtcp2_crypto_conn_ref conn_ref_{};
    QuicTlsSession tls_;
    std::unique_ptr<ngtcp2_conn, ConnDeleter> conn_;

    std::optional<std::string> error_;
    bool close_sent_ = false;
    bool abandoned_ = false;                   // the owner is gone: nobody takes the final error
    ngtcp2_tstamp armed_expiry_ = UINT64_MAX;  // the expiry the timer waits for (none: UINT64_MAX)

    // The one outgoing stream and its bytes (the request line), kept until
    // the connection ends because ngtcp2 resends from them.
    std::int64_t request_stream_ = -1;
    std::string request_bytes_;
    std::size_t request_offset_ = 0;
    ReplyBuffer reply_;
    std::uint64_t credit_due_ = 0;  // bidirectional-stream bytes to give back after the callbacks

    UniStreamLedger ledger_;  // the server's streams, and the limits of the whole connection
    MessageQueue queue_;
    std::size_t queued_ = 0;  // messages in the queue not yet reported consumed

    DatagramReceiver receiver_;

    std::atomic<std::uint64_t> datagrams_received_{0};
    std::atomic<std::uint64_t> datagrams_sent_{0};
    std::atomic<std::uint64_t> messages_queued_{0};
    std::atomic<std::uint64_t> held_bytes_{0};
    std::atomic<std::uint64_t> peak_held_bytes_{0};
};

}  // namespace scanner::feed
