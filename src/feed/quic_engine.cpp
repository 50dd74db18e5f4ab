// The QUIC engine, whole: creating the library's connection, the handshake,
// the request/reply line and the finished messages on the consumer's side;
// the loop (datagrams in, the library's timers, what follows from them:
// stream requests, finished messages, packets out), the library's callbacks
// and how a connection ends.
#include "feed/detail/quic_engine.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <utility>

#include "feed/detail/ngtcp2_internal.hpp"
#include "feed/detail/quic_close_text.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// Room for one outgoing packet.
constexpr std::size_t SEND_BUFFER_SIZE = 1500;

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

QuicEngine* owner(void* user_data) { return static_cast<QuicEngine*>(user_data); }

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

// The reply buffer's starting room; it grows as the reply needs.
constexpr std::size_t REPLY_START_CAPACITY = 256;
// Connection IDs the client picks for itself and for the server's first packets.
constexpr std::size_t SOURCE_CID_LENGTH = 17;
constexpr std::size_t INITIAL_DESTINATION_CID_LENGTH = 18;

bool random_cid(ngtcp2_cid& cid, std::size_t length) {
    cid.datalen = length;
    return gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, length) == 0;
}

}  // namespace

QuicEngine::QuicEngine(asio::ip::udp::socket socket, const parse::QuicTarget& target,
                       const QuicTransportLimits& limits)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      changed_(socket_.get_executor()),
      remote_(target.remote_address),
      ledger_(limits),
      queue_(socket_.get_executor(), limits.queue_capacity),
      receiver_(target.remote_address) {}

std::expected<std::shared_ptr<QuicEngine>, FeedError> QuicEngine::create(asio::ip::udp::socket socket,
                                                                         const parse::QuicTarget& target,
                                                                         const QuicClientConfig& config,
                                                                         const QuicTransportLimits& limits) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error) return quic_failure(QuicFeedErrc::handshake, error.message());

    auto engine = std::make_shared<QuicEngine>(std::move(socket), target, limits);
    engine->local_ = local;
    if (auto started = engine->start_library(config, target.server_name); !started)
        return std::unexpected(std::move(started.error()));
    asio::co_spawn(engine->executor(), run_io(engine), asio::detached);
    return engine;
}

std::expected<void, FeedError> QuicEngine::start_library(const QuicClientConfig& config,
                                                         const std::string& server_name) {
    auto tls = make_quic_tls_session(config, server_name);
    if (!tls) return std::unexpected(std::move(tls.error()));
    tls_ = std::move(*tls);
    gnutls_session_t session = tls_.session.get();
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
        return quic_failure(QuicFeedErrc::handshake, "cannot prepare the TLS session for QUIC");
    }
    conn_ref_.get_conn = get_conn;
    conn_ref_.user_data = this;
    gnutls_session_set_ptr(session, &conn_ref_);

    path_.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(local_.data());
    path_.local.addrlen = static_cast<ngtcp2_socklen>(local_.size());
    path_.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote_.data());
    path_.remote.addrlen = static_cast<ngtcp2_socklen>(remote_.size());

    ngtcp2_cid destination_cid{};
    ngtcp2_cid source_cid{};
    if (!random_cid(destination_cid, INITIAL_DESTINATION_CID_LENGTH) ||
        !random_cid(source_cid, SOURCE_CID_LENGTH)) {
        return quic_failure(QuicFeedErrc::handshake, "random connection ID generation failed");
    }

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    // No deadline of the library's own: the feed bounds the handshake
    // (connect_quic's step bound), and the idle time-out ends one that makes
    // no progress when nothing else does.
    settings.handshake_timeout = UINT64_MAX;
    // RTT assumed before the first sample, which sets the first
    // loss-detection time-outs; 100 ms is what quic-go and Chromium start from.
    settings.initial_rtt = 100 * NGTCP2_MILLISECONDS;
    // Acknowledge each batch of datagrams once it has been read, instead of
    // after every second packet or a delay of an eighth of the RTT: on a fast
    // path that delay timer woke the connection for nearly every batch, only
    // to send the acknowledgement the batch could have carried.
    settings.ack_thresh = 1;

    const QuicTransportLimits& limits = ledger_.limits();
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = limits.stream_window_bidi_local;
    params.initial_max_stream_data_bidi_remote = 0;
    params.initial_max_stream_data_uni = limits.stream_window_waiting;
    params.initial_max_data = limits.connection_window;
    params.initial_max_streams_bidi = 0;
    params.initial_max_streams_uni = limits.max_streams_uni;
    params.max_idle_timeout = limits.idle_timeout_ms * NGTCP2_MILLISECONDS;

    const ngtcp2_callbacks callbacks = library_callbacks();
    ngtcp2_conn* raw = nullptr;
    const int rv = ngtcp2_conn_client_new(&raw, &destination_cid, &source_cid, &path_, NGTCP2_PROTO_VER_V1,
                                          &callbacks, &settings, &params, nullptr, this);
    if (rv != 0) return quic_failure(QuicFeedErrc::handshake, ngtcp2_strerror(rv));
    conn_.reset(raw);
    ngtcp2_conn_set_tls_native_handle(raw, session);
    return {};
}

awaitable<void> QuicEngine::wait_for_change() {
    changed_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await changed_.async_wait(asio::as_tuple(use_awaitable));
}

awaitable<std::expected<void, FeedError>> QuicEngine::handshake() {
    while (!error_ && !ngtcp2_conn_get_handshake_completed(conn_.get())) co_await wait_for_change();
    if (error_) co_return quic_failure(QuicFeedErrc::handshake, *error_);
    start_keep_alive();
    co_return std::expected<void, FeedError>{};
}

awaitable<std::expected<std::string, FeedError>> QuicEngine::request_line(std::string_view request,
                                                                          std::size_t reply_limit) {
    // The stream, waiting while the server's stream limit allows none.
    reply_.bytes.reserve(REPLY_START_CAPACITY);
    for (;;) {
        if (error_) co_return quic_failure(QuicFeedErrc::auth_exchange, *error_);
        std::int64_t stream_id = -1;
        const int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &stream_id, nullptr);
        if (rv == 0) {
            request_stream_ = stream_id;
            break;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
            co_return quic_failure(QuicFeedErrc::auth_exchange, ngtcp2_strerror(rv));
        co_await wait_for_change();
    }

    // The request, until the library has taken all of it. It may resend any
    // part until acknowledged, so the bytes stay for the life of the connection.
    request_bytes_.assign(request);
    request_offset_ = 0;
    step();
    while (!error_ && request_offset_ < request_bytes_.size()) co_await wait_for_change();
    if (error_) co_return quic_failure(QuicFeedErrc::auth_exchange, *error_);

    // The reply up to its first line feed. Bytes that came are looked at
    // before the stream's or the connection's end, as a reader taking them
    // one at a time would.
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t looked_at = std::min(reply_.bytes.size(), reply_limit + 1);
        const auto begin = reply_.bytes.begin();
        const auto line_feed = std::find(begin + static_cast<std::ptrdiff_t>(scanned),
                                         begin + static_cast<std::ptrdiff_t>(looked_at), std::byte{'\n'});
        if (line_feed != begin + static_cast<std::ptrdiff_t>(looked_at)) {
            co_return std::string(reinterpret_cast<const char*>(reply_.bytes.data()),
                                  static_cast<std::size_t>(line_feed - begin));
        }
        scanned = looked_at;
        if (looked_at > reply_limit)
            co_return quic_failure(QuicFeedErrc::auth_exchange, "Response too large");
        if (error_) co_return quic_failure(QuicFeedErrc::auth_exchange, "read_line failed: " + *error_);
        if (reply_.reset)
            co_return quic_failure(QuicFeedErrc::auth_exchange, "read_line failed: stream reset by peer");
        if (reply_.finished)
            co_return quic_failure(QuicFeedErrc::auth_exchange, "read_line failed: stream finished early");
        co_await wait_for_change();
    }
}

awaitable<std::expected<std::string, FeedError>> QuicEngine::next_message() {
    auto [error, text] = co_await queue_.async_receive(asio::as_tuple(use_awaitable));
    if (error)
        co_return quic_failure(QuicFeedErrc::connection_ended,
                               text.empty() ? error.message() : std::move(text));
    co_return std::move(text);
}

QuicConnectionCounters QuicEngine::counters() const {
    QuicConnectionCounters counters;
    counters.datagrams_received = datagrams_received_.load(std::memory_order_relaxed);
    counters.datagrams_sent = datagrams_sent_.load(std::memory_order_relaxed);
    counters.messages_queued = messages_queued_.load(std::memory_order_relaxed);
    counters.held_bytes = held_bytes_.load(std::memory_order_relaxed);
    counters.peak_held_bytes = peak_held_bytes_.load(std::memory_order_relaxed);
    return counters;
}

// ngtcp2 callbacks: each recovers the engine and calls one member; no
// exception leaves them.

ngtcp2_conn* QuicEngine::get_conn(ngtcp2_crypto_conn_ref* conn_ref) {
    return owner(conn_ref->user_data)->conn_.get();
}

int QuicEngine::recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                                 const std::uint8_t* data, std::size_t length, void* user_data, void*) {
    try {
        return owner(user_data)->on_stream_data(stream_id, flags, data, length);
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

int QuicEngine::stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    try {
        return owner(user_data)->on_stream_open(stream_id);
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

int QuicEngine::stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t,
                             void* user_data, void*) {
    try {
        return owner(user_data)->on_stream_reset(stream_id);
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

ngtcp2_callbacks QuicEngine::library_callbacks() {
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

int QuicEngine::on_stream_data(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data,
                               std::size_t length) {
    const auto* first = reinterpret_cast<const std::byte*>(data);
    const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    if (stream_id == request_stream_) {
        reply_.bytes.insert(reply_.bytes.end(), first, first + length);
        if (fin) reply_.finished = true;
        credit_due_ += length;
    } else if (is_server_uni_stream(stream_id)) {
        ledger_.received(stream_id, {first, length}, fin);
    } else {
        credit_due_ += length;
    }
    return 0;
}

int QuicEngine::on_stream_open(std::int64_t stream_id) {
    if (is_server_uni_stream(stream_id)) ledger_.opened(stream_id);
    return 0;
}

int QuicEngine::on_stream_reset(std::int64_t stream_id) {
    if (stream_id == request_stream_) {
        reply_.reset = true;
    } else if (is_server_uni_stream(stream_id)) {
        ledger_.reset(stream_id);
    }
    return 0;
}

awaitable<void> QuicEngine::run_io(std::shared_ptr<QuicEngine> self) {
    QuicEngine& c = *self;
    c.timer_.expires_at(std::chrono::steady_clock::time_point::max());
    asio::co_spawn(c.executor(), run_timer(self), asio::detached);
    for (;;) {
        c.step();
        if (c.error_) break;
        // Waiting by reading (not by a readiness wait) lets the socket take
        // a datagram that came just before the read was started.
        asio::ip::udp::endpoint sender;
        const auto first = c.receiver_.first_slot();
        const auto [error, length] = co_await c.socket_.async_receive_from(
            asio::buffer(first.data(), first.size()), sender, asio::as_tuple(use_awaitable));
        if (c.error_) break;
        if (error) {
            // Cancelled only to end the connection, which error_ says.
            if (error != asio::error::operation_aborted) c.fail(error.message());
            continue;
        }
        c.datagrams_received_.fetch_add(1, std::memory_order_relaxed);
        if (c.receiver_.from_peer(sender)) c.process_datagram(first.first(length));
        c.receive_available();
        c.handle_due_expiry();
    }
    if (c.abandoned_) co_return;
    co_await c.drain_queue();
}

awaitable<void> QuicEngine::drain_queue() {
    // The connection is over: nothing is acknowledged any more, so waiting
    // for the consumer is fine now. Messages finished before still go first.
    while (ledger_.has_message()) {
        auto [sent] = co_await queue_.async_send(boost::system::error_code{}, ledger_.take_message(),
                                                 asio::as_tuple(use_awaitable));
        if (sent) co_return;
        ++queued_;
    }
    co_await queue_.async_send(asio::error::connection_aborted, *error_, asio::as_tuple(use_awaitable));
}

awaitable<void> QuicEngine::run_timer(std::shared_ptr<QuicEngine> self) {
    QuicEngine& c = *self;
    while (!c.error_) {
        const auto [error] = co_await c.timer_.async_wait(asio::as_tuple(use_awaitable));
        if (c.error_) break;
        if (error) continue;  // re-armed for an earlier time: wait for that
        c.armed_expiry_ = UINT64_MAX;
        c.handle_due_expiry();
        c.step();
    }
}

void QuicEngine::step() {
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

void QuicEngine::settle() {
    apply_stream_requests();
    fill_queue();
    flush();
}

void QuicEngine::receive_available() {
    while (!error_) {
        const auto count = receiver_.receive_batch(socket_.native_handle());
        if (!count) {
            fail(count.error().detail);
            return;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            datagrams_received_.fetch_add(1, std::memory_order_relaxed);
            if (const ReceivedDatagram datagram = receiver_.datagram(i); datagram.from_peer)
                process_datagram(datagram.bytes);
        }
        // A short batch emptied the socket. Whatever comes later is taken by
        // the I/O coroutine's next read, which Asio tries at once when the
        // socket has signalled data since, so no further call is needed here.
        if (*count < DatagramReceiver::RECEIVE_BATCH) return;
    }
}

void QuicEngine::process_datagram(std::span<const std::uint8_t> datagram) {
    if (error_) return;
    const int rv =
        ngtcp2_conn_read_pkt(conn_.get(), &path_, nullptr, datagram.data(), datagram.size(), now_ns());
    if (rv != 0) fail_with_library_error(rv, "receive");
}

void QuicEngine::handle_due_expiry() {
    if (error_ || now_ns() < ngtcp2_conn_get_expiry(conn_.get())) return;
    const int rv = ngtcp2_conn_handle_expiry(conn_.get(), now_ns());
    if (rv != 0) fail_with_library_error(rv, "timer");
}

void QuicEngine::arm_timer() {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
    // Only an earlier expiry re-arms. The library's expiry moves with nearly
    // every datagram (idle and acknowledgement timers), and re-arming each
    // time cost a system call per wake-up; a timer left at a later expiry
    // fires early instead, finds nothing due and is armed again then.
    if (expiry >= armed_expiry_) return;
    armed_expiry_ = expiry;
    timer_.expires_at(steady_time(expiry));
}

void QuicEngine::start_keep_alive() {
    const QuicTransportLimits& limits = ledger_.limits();
    std::uint64_t idle_ms = limits.idle_timeout_ms;
    if (const ngtcp2_transport_params* server = ngtcp2_conn_get_remote_transport_params(conn_.get())) {
        const std::uint64_t server_idle_ms = server->max_idle_timeout / NGTCP2_MILLISECONDS;
        if (server_idle_ms != 0 && (idle_ms == 0 || server_idle_ms < idle_ms)) idle_ms = server_idle_ms;
    }
    ngtcp2_conn_set_keep_alive_timeout(conn_.get(),
                                       keep_alive_interval_ms(limits, idle_ms) * NGTCP2_MILLISECONDS);
    arm_timer();  // the first PING may be due before anything else
}

void QuicEngine::apply_stream_requests() {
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

void QuicEngine::fill_queue() {
    // queued_ counts what the consumer has not yet reported taken, so the
    // queue always has room when it is below the capacity.
    while (!error_ && ledger_.has_message() && queued_ < ledger_.limits().queue_capacity) {
        if (!queue_.try_send(boost::system::error_code{}, ledger_.take_message())) return;
        ++queued_;
        messages_queued_.fetch_add(1, std::memory_order_relaxed);
    }
}

void QuicEngine::on_consumed(std::uint64_t bytes) {
    if (queued_ > 0) --queued_;
    ledger_.consumed(bytes);
    if (error_) return;
    step();
}

void QuicEngine::flush() {
    if (error_ || !conn_) return;
    std::uint8_t packet[SEND_BUFFER_SIZE];
    bool stream_blocked = false;
    for (;;) {
        const ngtcp2_tstamp now = now_ns();
        ngtcp2_ssize accepted = -1;
        ngtcp2_ssize written = 0;
        const bool has_stream_data =
            !stream_blocked && request_stream_ >= 0 && request_offset_ < request_bytes_.size();
        if (has_stream_data) {
            ngtcp2_vec chunk{reinterpret_cast<std::uint8_t*>(request_bytes_.data()) + request_offset_,
                             request_bytes_.size() - request_offset_};
            written =
                ngtcp2_conn_writev_stream(conn_.get(), nullptr, nullptr, packet, sizeof packet, &accepted,
                                          NGTCP2_WRITE_STREAM_FLAG_NONE, request_stream_, &chunk, 1, now);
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
        if (accepted > 0) request_offset_ += static_cast<std::size_t>(accepted);
        if (written == 0) break;
        send_datagram({packet, static_cast<std::size_t>(written)});
    }
    // No pacing (ngtcp2_conn_update_pkt_tx_time is never called): the client
    // only receives. It sends acknowledgements, flow-control credit and one
    // short line, and pacing those only held credit back while a timer a few
    // microseconds out woke the connection after nearly every send.
}

void QuicEngine::send_datagram(std::span<const std::uint8_t> datagram) {
    boost::system::error_code error;
    // A datagram the kernel cannot take now counts as lost; QUIC resends it.
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), remote_, 0, error);
    datagrams_sent_.fetch_add(1, std::memory_order_relaxed);
}

void QuicEngine::close_now(std::uint64_t code, std::string_view reason) {
    if (!conn_ || close_sent_) return;
    ngtcp2_connection_close_error close_error;
    ngtcp2_connection_close_error_default(&close_error);
    ngtcp2_connection_close_error_set_application_error(
        &close_error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    send_connection_close(close_error);
    fail("closed by client: " + std::string(reason));
    step();
}

void QuicEngine::abandon() {
    close_now(0, "");
    abandoned_ = true;
    queue_.cancel();
    queue_.close();
}

void QuicEngine::send_connection_close(const ngtcp2_connection_close_error& close_error) {
    close_sent_ = true;
    if (ngtcp2_conn_is_in_closing_period(conn_.get()) || ngtcp2_conn_is_in_draining_period(conn_.get()))
        return;
    std::uint8_t packet[SEND_BUFFER_SIZE];
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn_.get(), nullptr, nullptr, packet,
                                                                    sizeof packet, &close_error, now_ns());
    if (written > 0) send_datagram({packet, static_cast<std::size_t>(written)});
}

void QuicEngine::fail(std::string description) {
    if (!error_) error_ = std::move(description);
}

void QuicEngine::fail_with_library_error(int liberr, std::string_view where) {
    close_sent_ = true;
    if (liberr == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error peer;
        ngtcp2_conn_get_connection_close_error(conn_.get(), &peer);
        fail(peer_close_text({peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION,
                              peer.error_code,
                              {reinterpret_cast<const char*>(peer.reason), peer.reasonlen}}));
        return;
    }
    if (liberr == NGTCP2_ERR_IDLE_CLOSE) {
        fail(idle_timeout_text(ledger_.limits().idle_timeout_ms));
        return;
    }
    const std::uint8_t alert = liberr == NGTCP2_ERR_CRYPTO ? ngtcp2_conn_get_tls_alert(conn_.get()) : 0;
    if (liberr != NGTCP2_ERR_DROP_CONN) {
        ngtcp2_connection_close_error close_error;
        ngtcp2_connection_close_error_default(&close_error);
        if (liberr == NGTCP2_ERR_CRYPTO) {
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&close_error, alert, nullptr, 0);
        } else {
            ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, liberr, nullptr, 0);
        }
        send_connection_close(close_error);
    }
    fail(library_error_text(liberr, where, alert));
}

std::vector<std::int64_t> QuicEngine::released_streams_still_held() const {
    std::vector<std::int64_t> held;
    if (!conn_) return held;
    for (std::int64_t stream_id = 3; stream_id < ledger_.current_stream(); stream_id += 4) {
        if (library_holds_stream(conn_.get(), stream_id)) held.push_back(stream_id);
    }
    return held;
}

}  // namespace scanner::feed
