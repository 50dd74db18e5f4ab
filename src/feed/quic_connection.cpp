#include "feed/quic_connection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "feed/ngtcp2_internal.hpp"
#include "feed/quic_stream_ledger.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// The largest UDP payload the client receives; ngtcp2 announces 65527.
constexpr std::size_t DATAGRAM_BUFFER_SIZE = 65536;
// Datagrams taken from the socket in one system call: a flood arrives in
// bursts, and one call per datagram cost more than decrypting it.
constexpr std::size_t RECEIVE_BATCH = 16;
// Room for one outgoing packet.
constexpr std::size_t SEND_BUFFER_SIZE = 1500;
// Connection IDs the client picks for itself and for the server's first packets.
constexpr std::size_t SOURCE_CID_LENGTH = 17;
constexpr std::size_t INITIAL_DESTINATION_CID_LENGTH = 18;

// The queue of finished messages to the consumer: an empty error code and a
// message, or, last, the connection's error code and description.
using MessageQueue = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

struct NgtcpConnDeleter {
    void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
};

ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::chrono::steady_clock::time_point steady_time(ngtcp2_tstamp ts) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ts)));
}

bool is_server_uni_stream(std::int64_t stream_id) { return (stream_id & 0x3) == 0x3; }

// Frees the library's object of a server stream the client is done with.
// The one place that uses ngtcp2's internals (see ngtcp2_internal.hpp); never
// called from inside a library callback. 0 or the library's error.
int free_library_stream(ngtcp2_conn* conn, std::int64_t stream_id) {
    ngtcp2_strm* stream = ngtcp2_conn_find_stream(conn, stream_id);
    return stream == nullptr ? 0 : ngtcp2_conn_close_stream(conn, stream);
}

// Whether the library still holds its object for a stream (public API: it
// fails for a stream it does not know; the client sets no stream data).
bool library_holds_stream(ngtcp2_conn* conn, std::int64_t stream_id) {
    return ngtcp2_conn_set_stream_user_data(conn, stream_id, nullptr) == 0;
}

// Room and headers for one recvmmsg call. The buffers are left uninitialised
// so that only the pages datagrams actually fill become resident.
struct ReceiveBatch {
    ReceiveBatch() : storage(new std::uint8_t[RECEIVE_BATCH * DATAGRAM_BUFFER_SIZE]) {}

    // Prepares every slot for the next call.
    void reset() {
        for (std::size_t i = 0; i < RECEIVE_BATCH; ++i) {
            slices[i] = {storage.get() + i * DATAGRAM_BUFFER_SIZE, DATAGRAM_BUFFER_SIZE};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            headers[i].msg_hdr.msg_iov = &slices[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
    }

    // The first slot, for the datagram the I/O coroutine waits for.
    std::span<std::uint8_t> first_slot() { return {storage.get(), DATAGRAM_BUFFER_SIZE}; }

    std::unique_ptr<std::uint8_t[]> storage;
    std::array<iovec, RECEIVE_BATCH> slices{};
    std::array<sockaddr_storage, RECEIVE_BATCH> senders{};
    std::array<mmsghdr, RECEIVE_BATCH> headers{};
};

// The sender of a received datagram, comparable with the connection's peer.
boost::asio::ip::udp::endpoint sender_endpoint(const mmsghdr& header) {
    boost::asio::ip::udp::endpoint sender;
    const std::size_t length = std::min<std::size_t>(header.msg_hdr.msg_namelen, sender.capacity());
    std::memcpy(sender.data(), header.msg_hdr.msg_name, length);
    sender.resize(length);
    return sender;
}

bool random_cid(ngtcp2_cid& cid, std::size_t length) {
    cid.datalen = length;
    return gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, length) == 0;
}

}  // namespace

// Data received on the client's own bidirectional stream and not yet read.
struct BidiStreamBuffer {
    std::vector<std::byte> bytes;  // received bytes, from read_offset on not yet read
    std::size_t read_offset = 0;   // bytes already handed to a reader
    bool finished = false;         // the peer ended the stream
    bool reset = false;            // the peer reset the stream
};

struct QuicConnection::Impl {
    Impl(asio::ip::udp::socket socket, const QuicTarget& target, const QuicTransportLimits& limits)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          changed_(socket_.get_executor()),
          remote_(target.remote_address),
          limits_(limits),
          ledger_(UniStreamLimits{limits.message_limit, limits.stream_window_waiting,
                                  limits.stream_window_current, STOP_SENDING_GRACE}),
          queue_(socket_.get_executor(), limits.queue_capacity) {}

    // How long a released stream that the server was asked to stop is kept,
    // so that the STOP_SENDING frame can be resent if lost; the library drops
    // that frame once the stream is gone. Far above any loss-recovery time of
    // a live connection, and short enough that few streams wait at any time.
    static constexpr std::chrono::seconds STOP_SENDING_GRACE{2};

    asio::any_io_executor executor() { return socket_.get_executor(); }
    ngtcp2_conn* native() const { return conn_.get(); }

    // The I/O coroutines: until the connection ends, one waits for datagrams
    // and processes them, the other for the library's expiry; after each,
    // whatever is pending is sent.
    static awaitable<void> run_io(std::shared_ptr<Impl> self);
    static awaitable<void> run_timer(std::shared_ptr<Impl> self);

    // Everything that follows from what happened: the streams' requests to
    // the library, finished messages into the queue, packets out.
    void settle();
    void apply_stream_requests();
    void fill_queue();
    void flush();
    // After anything that may change what to send or when: settle, wake the
    // set-up steps and re-arm the timer; once failed, end the I/O waits.
    void step();
    void arm_timer();
    void handle_due_expiry();
    void receive_available();
    void process_datagram(const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram);
    void handle_expiry();
    // Wakes the set-up steps waiting for a change.
    void notify_waiters() { changed_.cancel(); }
    awaitable<void> wait_for_change() {
        changed_.expires_at(std::chrono::steady_clock::time_point::max());
        co_await changed_.async_wait(asio::as_tuple(use_awaitable));
    }
    void on_consumed(std::uint64_t bytes);
    // PINGs from now on, at the interval the negotiated idle time-out calls for.
    void start_keep_alive();
    void close_now(std::uint64_t code, std::string_view reason);
    void abandon();

    // Library callbacks.
    int on_stream_data(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data,
                       std::size_t length);
    int on_stream_open(std::int64_t stream_id);
    int on_stream_reset(std::int64_t stream_id);

    void fail(std::string description);
    void fail_with_library_error(int liberr, std::string_view where);
    void send_connection_close(const ngtcp2_connection_close_error& close_error);
    void send_datagram(std::span<const std::uint8_t> datagram);
    std::string peer_close_description();

    asio::ip::udp::socket socket_;
    asio::steady_timer timer_;    // at or before the library's next expiry
    asio::steady_timer changed_;  // cancelled when the set-up steps should look again
    asio::ip::udp::endpoint remote_;
    asio::ip::udp::endpoint local_;
    ngtcp2_path path_{};
    QuicTransportLimits limits_;

    // Declared before conn_ so that the TLS session outlives the connection
    // that refers to it, and conn_ref_ outlives both.
    ngtcp2_crypto_conn_ref conn_ref_{};
    QuicTlsSession tls_;
    std::unique_ptr<ngtcp2_conn, NgtcpConnDeleter> conn_;

    std::optional<std::string> error_;
    bool close_sent_ = false;
    bool abandoned_ = false;                   // the owner is gone: nobody takes the final error
    ngtcp2_tstamp armed_expiry_ = UINT64_MAX;  // the expiry the timer waits for (none: UINT64_MAX)

    // The one outgoing stream and its bytes (the authentication line), kept
    // until the connection ends because ngtcp2 resends from them.
    std::int64_t sending_stream_ = -1;
    std::string sending_storage_;
    std::size_t sending_offset_ = 0;

    std::int64_t bidi_stream_ = -1;
    BidiStreamBuffer bidi_buffer_;
    std::uint64_t credit_due_ = 0;  // bidirectional-stream bytes to give back after the callbacks

    UniStreamLedger ledger_;
    MessageQueue queue_;
    std::size_t queued_ = 0;  // messages in the queue not yet reported consumed

    ReceiveBatch receive_batch_;

    std::atomic<std::uint64_t> datagrams_received_{0};
    std::atomic<std::uint64_t> datagrams_sent_{0};
    std::atomic<std::uint64_t> messages_queued_{0};
    std::atomic<std::uint64_t> held_bytes_{0};
    std::atomic<std::uint64_t> peak_held_bytes_{0};
};

namespace {

QuicConnection::Impl* owner(void* user_data) { return static_cast<QuicConnection::Impl*>(user_data); }

// ngtcp2 callbacks: each recovers the connection and calls one member; no
// exception leaves them.

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* conn_ref) { return owner(conn_ref->user_data)->native(); }

void random_bytes(std::uint8_t* destination, std::size_t length, const ngtcp2_rand_ctx*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, destination, length) != 0) {
        // Only used for non-cryptographic choices; never leave it uninitialised.
        std::memset(destination, 0, length);
    }
}

int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cid_length, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cid_length) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    cid->datalen = cid_length;
    return 0;
}

int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                     const std::uint8_t* data, std::size_t length, void* user_data, void*) {
    try {
        return owner(user_data)->on_stream_data(stream_id, flags, data, length);
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

int stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    try {
        return owner(user_data)->on_stream_open(stream_id);
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t, void* user_data, void*) {
    try {
        return owner(user_data)->on_stream_reset(stream_id);
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

ngtcp2_callbacks client_callbacks() {
    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = random_bytes;
    callbacks.get_new_connection_id = new_connection_id;
    callbacks.recv_stream_data = recv_stream_data;
    callbacks.stream_open = stream_open;
    callbacks.stream_reset = stream_reset;
    return callbacks;
}

awaitable<std::vector<std::int64_t>> held_streams_on_strand(std::shared_ptr<QuicConnection::Impl> impl) {
    std::vector<std::int64_t> held;
    if (!impl->conn_) co_return held;
    for (std::int64_t stream_id = 3; stream_id < impl->ledger_.current_stream(); stream_id += 4) {
        if (library_holds_stream(impl->conn_.get(), stream_id)) held.push_back(stream_id);
    }
    co_return held;
}

}  // namespace

QuicConnection::QuicConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuicConnection::QuicConnection(QuicConnection&&) noexcept = default;

QuicConnection& QuicConnection::operator=(QuicConnection&& other) noexcept {
    if (this != &other) {
        QuicConnection discarded(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

QuicConnection::~QuicConnection() {
    if (!impl_) return;
    // Handlers sent to the strand hold the connection weakly: the I/O
    // coroutine keeps it alive while it runs, and a handler left over when
    // the runtime shuts down keeps nothing alive.
    asio::dispatch(impl_->executor(), [weak = std::weak_ptr(impl_)] {
        if (auto impl = weak.lock()) impl->abandon();
    });
}

std::expected<QuicConnection, std::string> QuicConnection::create(asio::ip::udp::socket socket,
                                                                  const QuicTarget& target,
                                                                  const QuicClientConfig& config,
                                                                  const QuicTransportLimits& limits) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error) return std::unexpected(error.message());

    auto impl = std::make_shared<Impl>(std::move(socket), target, limits);
    Impl& self = *impl;
    self.local_ = local;

    auto tls = make_quic_tls_session(config, target.server_name);
    if (!tls) return std::unexpected(tls.error());
    self.tls_ = std::move(*tls);
    gnutls_session_t session = self.tls_.session.get();
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
        return std::unexpected("cannot prepare the TLS session for QUIC");
    }
    self.conn_ref_.get_conn = get_conn;
    self.conn_ref_.user_data = &self;
    gnutls_session_set_ptr(session, &self.conn_ref_);

    self.path_.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(self.local_.data());
    self.path_.local.addrlen = static_cast<ngtcp2_socklen>(self.local_.size());
    self.path_.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(self.remote_.data());
    self.path_.remote.addrlen = static_cast<ngtcp2_socklen>(self.remote_.size());

    ngtcp2_cid destination_cid{};
    ngtcp2_cid source_cid{};
    if (!random_cid(destination_cid, INITIAL_DESTINATION_CID_LENGTH) ||
        !random_cid(source_cid, SOURCE_CID_LENGTH)) {
        return std::unexpected("random connection ID generation failed");
    }

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    // No deadline of the client's own: the idle time-out ends a handshake
    // that makes no progress.
    settings.handshake_timeout = UINT64_MAX;
    // RTT assumed before the first sample, which sets the first
    // loss-detection time-outs; 100 ms is what quic-go and Chromium start from.
    settings.initial_rtt = 100 * NGTCP2_MILLISECONDS;
    // Acknowledge each batch of datagrams once it has been read, instead of
    // after every second packet or a delay of an eighth of the RTT: on a fast
    // path that delay timer woke the connection for nearly every batch, only
    // to send the acknowledgement the batch could have carried.
    settings.ack_thresh = 1;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = limits.stream_window_bidi_local;
    params.initial_max_stream_data_bidi_remote = 0;
    params.initial_max_stream_data_uni = limits.stream_window_waiting;
    params.initial_max_data = limits.connection_window;
    params.initial_max_streams_bidi = 0;
    params.initial_max_streams_uni = limits.max_streams_uni;
    params.max_idle_timeout = limits.idle_timeout_ms * NGTCP2_MILLISECONDS;

    const ngtcp2_callbacks callbacks = client_callbacks();
    ngtcp2_conn* raw = nullptr;
    const int rv =
        ngtcp2_conn_client_new(&raw, &destination_cid, &source_cid, &self.path_, NGTCP2_PROTO_VER_V1,
                               &callbacks, &settings, &params, nullptr, &self);
    if (rv != 0) return std::unexpected(ngtcp2_strerror(rv));
    self.conn_.reset(raw);
    ngtcp2_conn_set_tls_native_handle(raw, session);

    asio::co_spawn(self.executor(), Impl::run_io(impl), asio::detached);
    return QuicConnection(std::move(impl));
}

awaitable<void> QuicConnection::Impl::run_io(std::shared_ptr<Impl> self) {
    Impl& c = *self;
    c.timer_.expires_at(std::chrono::steady_clock::time_point::max());
    asio::co_spawn(c.executor(), run_timer(self), asio::detached);
    for (;;) {
        c.step();
        if (c.error_) break;
        // Waiting by reading (not by a readiness wait) lets the socket take
        // a datagram that came just before the read was started.
        asio::ip::udp::endpoint sender;
        const auto first = c.receive_batch_.first_slot();
        const auto [error, length] = co_await c.socket_.async_receive_from(
            asio::buffer(first.data(), first.size()), sender, asio::as_tuple(use_awaitable));
        if (c.error_) break;
        if (error) {
            // Cancelled only to end the connection, which error_ says.
            if (error != asio::error::operation_aborted) c.fail(error.message());
            continue;
        }
        c.process_datagram(sender, first.first(length));
        c.receive_available();
        c.handle_due_expiry();
    }
    if (c.abandoned_) co_return;
    // The connection is over: nothing is acknowledged any more, so waiting
    // for the consumer is fine now. Messages finished before still go first.
    while (c.ledger_.has_message()) {
        auto [sent] = co_await c.queue_.async_send(boost::system::error_code{}, c.ledger_.take_message(),
                                                   asio::as_tuple(use_awaitable));
        if (sent) co_return;
        ++c.queued_;
    }
    co_await c.queue_.async_send(asio::error::connection_aborted, *c.error_, asio::as_tuple(use_awaitable));
}

awaitable<void> QuicConnection::Impl::run_timer(std::shared_ptr<Impl> self) {
    Impl& c = *self;
    while (!c.error_) {
        const auto [error] = co_await c.timer_.async_wait(asio::as_tuple(use_awaitable));
        if (c.error_) break;
        if (error) continue;  // re-armed for an earlier time: wait for that
        c.armed_expiry_ = UINT64_MAX;
        c.handle_due_expiry();
        c.step();
    }
}

void QuicConnection::Impl::step() {
    settle();
    notify_waiters();
    if (error_) {
        // Ends both I/O coroutines' waits; they see error_ and stop.
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        timer_.cancel();
        return;
    }
    arm_timer();
}

void QuicConnection::Impl::arm_timer() {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
    // Only an earlier expiry re-arms. The library's expiry moves with nearly
    // every datagram (idle and acknowledgement timers), and re-arming each
    // time cost a system call per wake-up; a timer left at a later expiry
    // fires early instead, finds nothing due and is armed again then.
    if (expiry >= armed_expiry_) return;
    armed_expiry_ = expiry;
    timer_.expires_at(steady_time(expiry));
}

void QuicConnection::Impl::start_keep_alive() {
    std::uint64_t idle_ms = limits_.idle_timeout_ms;
    if (const ngtcp2_transport_params* server = ngtcp2_conn_get_remote_transport_params(conn_.get())) {
        const std::uint64_t server_idle_ms = server->max_idle_timeout / NGTCP2_MILLISECONDS;
        if (server_idle_ms != 0 && (idle_ms == 0 || server_idle_ms < idle_ms)) idle_ms = server_idle_ms;
    }
    ngtcp2_conn_set_keep_alive_timeout(conn_.get(),
                                       keep_alive_interval_ms(limits_, idle_ms) * NGTCP2_MILLISECONDS);
    arm_timer();  // the first PING may be due before anything else
}

void QuicConnection::Impl::handle_due_expiry() {
    if (!error_ && now_ns() >= ngtcp2_conn_get_expiry(conn_.get())) handle_expiry();
}

void QuicConnection::Impl::settle() {
    apply_stream_requests();
    fill_queue();
    flush();
}

void QuicConnection::Impl::apply_stream_requests() {
    const UniStreamRequests requests = ledger_.take_requests(std::chrono::steady_clock::now());
    held_bytes_.store(ledger_.held_bytes(), std::memory_order_relaxed);
    peak_held_bytes_.store(ledger_.peak_held_bytes(), std::memory_order_relaxed);
    const std::uint64_t credit = requests.connection_credit + std::exchange(credit_due_, 0);
    if (error_ || !conn_) return;
    ngtcp2_conn* conn = conn_.get();
    if (credit > 0) ngtcp2_conn_extend_max_offset(conn, credit);
    for (const auto& [stream_id, bytes] : requests.stream_credit) {
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, bytes);
    }
    // Asks the server to stop sending the rest; the object is freed when the
    // server's reset comes or after the grace time.
    for (const std::int64_t stream_id : requests.stop_reading)
        ngtcp2_conn_shutdown_stream_read(conn, stream_id, 0);
    for (const std::int64_t stream_id : requests.free_streams) {
        if (const int rv = free_library_stream(conn, stream_id); rv != 0) {
            fail_with_library_error(rv, "stream close");
            return;
        }
    }
    // Closing a stream does not raise the server's stream limit in this
    // library version; the client does it, once per released stream.
    if (requests.more_streams > 0) {
        ngtcp2_conn_extend_max_streams_uni(conn, static_cast<std::size_t>(requests.more_streams));
    }
}

void QuicConnection::Impl::fill_queue() {
    // queued_ counts what the consumer has not yet reported taken, so the
    // queue always has room when it is below the capacity.
    while (!error_ && ledger_.has_message() && queued_ < limits_.queue_capacity) {
        if (!queue_.try_send(boost::system::error_code{}, ledger_.take_message())) return;
        ++queued_;
        messages_queued_.fetch_add(1, std::memory_order_relaxed);
    }
}

void QuicConnection::Impl::on_consumed(std::uint64_t bytes) {
    if (queued_ > 0) --queued_;
    ledger_.consumed(bytes);
    if (error_) return;
    step();
}

void QuicConnection::Impl::receive_available() {
    for (;;) {
        if (error_) return;
        receive_batch_.reset();
        const int count = ::recvmmsg(socket_.native_handle(), receive_batch_.headers.data(), RECEIVE_BATCH,
                                     MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            fail(std::error_code(errno, std::system_category()).message());
            return;
        }
        for (int i = 0; i < count; ++i) {
            const mmsghdr& header = receive_batch_.headers[static_cast<std::size_t>(i)];
            process_datagram(
                sender_endpoint(header),
                {static_cast<const std::uint8_t*>(header.msg_hdr.msg_iov->iov_base), header.msg_len});
        }
        // A short batch emptied the socket. Whatever comes later is taken by
        // the I/O coroutine's next read, which Asio tries at once when the
        // socket has signalled data since, so no further call is needed here.
        if (static_cast<std::size_t>(count) < RECEIVE_BATCH) return;
    }
}

void QuicConnection::Impl::process_datagram(const asio::ip::udp::endpoint& sender,
                                            std::span<const std::uint8_t> datagram) {
    datagrams_received_.fetch_add(1, std::memory_order_relaxed);
    if (error_ || sender != remote_) return;
    const int rv =
        ngtcp2_conn_read_pkt(conn_.get(), &path_, nullptr, datagram.data(), datagram.size(), now_ns());
    if (rv != 0) fail_with_library_error(rv, "receive");
}

void QuicConnection::Impl::handle_expiry() {
    const int rv = ngtcp2_conn_handle_expiry(conn_.get(), now_ns());
    if (rv != 0) fail_with_library_error(rv, "timer");
}

void QuicConnection::Impl::flush() {
    if (error_ || !conn_) return;
    std::uint8_t packet[SEND_BUFFER_SIZE];
    bool stream_blocked = false;
    for (;;) {
        const ngtcp2_tstamp now = now_ns();
        ngtcp2_ssize accepted = -1;
        ngtcp2_ssize written = 0;
        const bool has_stream_data =
            !stream_blocked && sending_stream_ >= 0 && sending_offset_ < sending_storage_.size();
        if (has_stream_data) {
            ngtcp2_vec chunk{reinterpret_cast<std::uint8_t*>(sending_storage_.data()) + sending_offset_,
                             sending_storage_.size() - sending_offset_};
            written =
                ngtcp2_conn_writev_stream(conn_.get(), nullptr, nullptr, packet, sizeof packet, &accepted,
                                          NGTCP2_WRITE_STREAM_FLAG_NONE, sending_stream_, &chunk, 1, now);
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
                written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                stream_blocked = true;
                continue;
            }
        } else {
            written = ngtcp2_conn_write_pkt(conn_.get(), nullptr, nullptr, packet, sizeof packet, now);
        }
        if (written < 0) {
            fail_with_library_error(static_cast<int>(written), "send");
            return;
        }
        if (accepted > 0) sending_offset_ += static_cast<std::size_t>(accepted);
        if (written == 0) break;
        send_datagram({packet, static_cast<std::size_t>(written)});
    }
    // No pacing (ngtcp2_conn_update_pkt_tx_time is never called): the client
    // only receives. It sends acknowledgements, flow-control credit and one
    // short line, and pacing those only held credit back while a timer a few
    // microseconds out woke the connection after nearly every send.
}

void QuicConnection::Impl::send_datagram(std::span<const std::uint8_t> datagram) {
    boost::system::error_code error;
    // A datagram the kernel cannot take now counts as lost; QUIC resends it.
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), remote_, 0, error);
    datagrams_sent_.fetch_add(1, std::memory_order_relaxed);
}

int QuicConnection::Impl::on_stream_data(std::int64_t stream_id, std::uint32_t flags,
                                         const std::uint8_t* data, std::size_t length) {
    const auto* first = reinterpret_cast<const std::byte*>(data);
    const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    if (stream_id == bidi_stream_) {
        bidi_buffer_.bytes.insert(bidi_buffer_.bytes.end(), first, first + length);
        if (fin) bidi_buffer_.finished = true;
        credit_due_ += length;
    } else if (is_server_uni_stream(stream_id)) {
        ledger_.received(stream_id, {first, length}, fin);
    } else {
        credit_due_ += length;
    }
    return 0;
}

int QuicConnection::Impl::on_stream_open(std::int64_t stream_id) {
    if (is_server_uni_stream(stream_id)) ledger_.opened(stream_id);
    return 0;
}

int QuicConnection::Impl::on_stream_reset(std::int64_t stream_id) {
    if (stream_id == bidi_stream_) {
        bidi_buffer_.reset = true;
    } else if (is_server_uni_stream(stream_id)) {
        ledger_.reset(stream_id);
    }
    return 0;
}

void QuicConnection::Impl::close_now(std::uint64_t code, std::string_view reason) {
    if (!conn_ || close_sent_) return;
    ngtcp2_connection_close_error close_error;
    ngtcp2_connection_close_error_default(&close_error);
    ngtcp2_connection_close_error_set_application_error(
        &close_error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    send_connection_close(close_error);
    fail("closed by client: " + std::string(reason));
    step();
}

void QuicConnection::Impl::abandon() {
    close_now(0, "");
    abandoned_ = true;
    queue_.cancel();
    queue_.close();
}

void QuicConnection::Impl::send_connection_close(const ngtcp2_connection_close_error& close_error) {
    close_sent_ = true;
    if (ngtcp2_conn_is_in_closing_period(conn_.get()) || ngtcp2_conn_is_in_draining_period(conn_.get()))
        return;
    std::uint8_t packet[SEND_BUFFER_SIZE];
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn_.get(), nullptr, nullptr, packet,
                                                                    sizeof packet, &close_error, now_ns());
    if (written > 0) send_datagram({packet, static_cast<std::size_t>(written)});
}

std::string QuicConnection::Impl::peer_close_description() {
    ngtcp2_connection_close_error close_error;
    ngtcp2_conn_get_connection_close_error(conn_.get(), &close_error);
    std::string text = close_error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                           ? "closed by peer: application error "
                           : "closed by peer: transport error ";
    text += std::to_string(close_error.error_code);
    if (close_error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
        (close_error.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        const auto alert = static_cast<gnutls_alert_description_t>(close_error.error_code & 0xff);
        if (const char* name = gnutls_alert_get_name(alert))
            text += std::string(" (TLS alert: ") + name + ")";
    }
    if (close_error.reasonlen > 0) {
        text += ": ";
        text.append(reinterpret_cast<const char*>(close_error.reason), close_error.reasonlen);
    }
    return text;
}

void QuicConnection::Impl::fail(std::string description) {
    if (!error_) error_ = std::move(description);
}

void QuicConnection::Impl::fail_with_library_error(int liberr, std::string_view where) {
    if (liberr == NGTCP2_ERR_DRAINING) {
        close_sent_ = true;
        fail(peer_close_description());
        return;
    }
    if (liberr == NGTCP2_ERR_IDLE_CLOSE) {
        close_sent_ = true;
        fail("timed out: no packet from the server for " + std::to_string(limits_.idle_timeout_ms) + " ms");
        return;
    }
    ngtcp2_connection_close_error close_error;
    ngtcp2_connection_close_error_default(&close_error);
    std::string description = std::string(where) + " failed: " + ngtcp2_strerror(liberr);
    if (liberr == NGTCP2_ERR_CRYPTO) {
        const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&close_error, alert, nullptr, 0);
        if (const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert))) {
            description = std::string("TLS handshake failed: ") + name;
        } else {
            description = "TLS handshake failed";
        }
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, liberr, nullptr, 0);
    }
    if (liberr != NGTCP2_ERR_DROP_CONN) send_connection_close(close_error);
    close_sent_ = true;
    fail(std::move(description));
}

awaitable<std::expected<void, std::string>> QuicConnection::handshake() {
    const std::shared_ptr<Impl> impl = impl_;
    while (!impl->error_ && !ngtcp2_conn_get_handshake_completed(impl->conn_.get())) {
        co_await impl->wait_for_change();
    }
    if (impl->error_) co_return std::unexpected(*impl->error_);
    impl->start_keep_alive();
    co_return std::expected<void, std::string>{};
}

awaitable<std::expected<std::int64_t, std::string>> QuicConnection::open_bidi_stream() {
    const std::shared_ptr<Impl> impl = impl_;
    for (;;) {
        if (impl->error_) co_return std::unexpected(*impl->error_);
        std::int64_t stream_id = -1;
        const int rv = ngtcp2_conn_open_bidi_stream(impl->conn_.get(), &stream_id, nullptr);
        if (rv == 0) {
            impl->bidi_stream_ = stream_id;
            co_return stream_id;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return std::unexpected(ngtcp2_strerror(rv));
        co_await impl->wait_for_change();
    }
}

awaitable<std::expected<void, std::string>> QuicConnection::write_all(std::int64_t stream_id,
                                                                      std::string_view bytes) {
    const std::shared_ptr<Impl> impl = impl_;
    // ngtcp2 may resend any part until it is acknowledged, so the bytes are
    // kept for the life of the connection.
    impl->sending_storage_.assign(bytes);
    impl->sending_offset_ = 0;
    impl->sending_stream_ = stream_id;
    impl->step();
    while (!impl->error_ && impl->sending_offset_ < impl->sending_storage_.size()) {
        co_await impl->wait_for_change();
    }
    if (impl->error_) co_return std::unexpected(*impl->error_);
    co_return std::expected<void, std::string>{};
}

awaitable<std::expected<void, std::string>> QuicConnection::read_exact(std::int64_t stream_id,
                                                                       std::span<std::byte> destination) {
    const std::shared_ptr<Impl> impl = impl_;
    if (stream_id != impl->bidi_stream_) co_return std::unexpected("unknown stream");
    BidiStreamBuffer& stream = impl->bidi_buffer_;
    for (;;) {
        const std::size_t available = stream.bytes.size() - stream.read_offset;
        if (available >= destination.size()) {
            std::memcpy(destination.data(), stream.bytes.data() + stream.read_offset, destination.size());
            stream.read_offset += destination.size();
            co_return std::expected<void, std::string>{};
        }
        if (impl->error_) co_return std::unexpected(*impl->error_);
        if (stream.reset) co_return std::unexpected("stream reset by peer");
        if (stream.finished) co_return std::unexpected("stream finished early");
        co_await impl->wait_for_change();
    }
}

awaitable<std::expected<std::string, std::string>> QuicConnection::next_message() {
    const std::shared_ptr<Impl> impl = impl_;
    auto [error, text] = co_await impl->queue_.async_receive(asio::as_tuple(use_awaitable));
    if (error) co_return std::unexpected(text.empty() ? error.message() : std::move(text));
    // The window comes back once the consumer has the message.
    asio::post(impl->executor(), [weak = std::weak_ptr(impl), size = text.size()] {
        if (auto impl = weak.lock()) impl->on_consumed(size);
    });
    co_return std::move(text);
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
    if (!impl_) return;
    asio::dispatch(impl_->executor(), [weak = std::weak_ptr(impl_), code, reason = std::string(reason)] {
        if (auto impl = weak.lock()) impl->close_now(code, reason);
    });
}

QuicConnectionCounters QuicConnection::counters() const {
    QuicConnectionCounters counters;
    counters.datagrams_received = impl_->datagrams_received_.load(std::memory_order_relaxed);
    counters.datagrams_sent = impl_->datagrams_sent_.load(std::memory_order_relaxed);
    counters.messages_queued = impl_->messages_queued_.load(std::memory_order_relaxed);
    counters.held_bytes = impl_->held_bytes_.load(std::memory_order_relaxed);
    counters.peak_held_bytes = impl_->peak_held_bytes_.load(std::memory_order_relaxed);
    return counters;
}

awaitable<std::vector<std::int64_t>> QuicConnection::released_streams_still_held() const {
    co_return co_await asio::co_spawn(impl_->executor(), held_streams_on_strand(impl_), use_awaitable);
}

}  // namespace scanner::feed
