#include "feed/quic_connection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <new>

#include "feed/ngtcp2_internal.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// The largest UDP payload the client receives; ngtcp2 announces 65527.
constexpr std::size_t DATAGRAM_BUFFER_SIZE = 65536;
// Room for one outgoing packet.
constexpr std::size_t SEND_BUFFER_SIZE = 1500;
// Connection IDs the client picks for itself and for the server's first packets.
constexpr std::size_t SOURCE_CID_LENGTH = 17;
constexpr std::size_t INITIAL_DESTINATION_CID_LENGTH = 18;
// How long a released stream that the server was asked to stop is kept, so
// that the STOP_SENDING frame can be resent if lost; the library drops that
// frame once the stream is gone. Far above any loss-recovery time of a live
// connection, and short enough that few streams wait at any time.
constexpr auto STOP_SENDING_GRACE = std::chrono::seconds(2);

ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool is_server_uni_stream(std::int64_t stream_id) { return (stream_id & 0x3) == 0x3; }

QuicConnection* owner(void* user_data) { return static_cast<QuicConnection*>(user_data); }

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

bool random_cid(ngtcp2_cid& cid, std::size_t length) {
    cid.datalen = length;
    return gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, length) == 0;
}

}  // namespace

QuicConnection::QuicConnection(asio::ip::udp::socket socket, const QuicTarget& target)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      remote_(target.remote_address),
      datagram_buffer_(DATAGRAM_BUFFER_SIZE) {}

QuicConnection::~QuicConnection() = default;

std::expected<std::unique_ptr<QuicConnection>, std::string> QuicConnection::create(
    asio::ip::udp::socket socket, const QuicTarget& target, const QuicClientConfig& config,
    const QuicTransportLimits& limits) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error) return std::unexpected(error.message());

    std::unique_ptr<QuicConnection> connection(new QuicConnection(std::move(socket), target));
    QuicConnection& self = *connection;
    self.local_ = local;
    self.limits_ = limits;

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
    // RTT assumed before the first sample. ngtcp2 paces its first flights from
    // it, so the RFC's 333 ms delays the authentication line by ~20 ms on a
    // fast path; 100 ms is what quic-go and Chromium start from.
    settings.initial_rtt = 100 * NGTCP2_MILLISECONDS;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = limits.stream_window_bidi_local;
    params.initial_max_stream_data_bidi_remote = 0;
    params.initial_max_stream_data_uni = limits.stream_window_uni;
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
    return connection;
}

awaitable<std::expected<void, std::string>> QuicConnection::handshake() {
    while (!error_ && !ngtcp2_conn_get_handshake_completed(conn_.get())) co_await pump();
    if (error_) co_return std::unexpected(*error_);
    co_return std::expected<void, std::string>{};
}

awaitable<std::expected<std::int64_t, std::string>> QuicConnection::open_bidi_stream() {
    for (;;) {
        if (error_) co_return std::unexpected(*error_);
        std::int64_t stream_id = -1;
        const int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &stream_id, nullptr);
        if (rv == 0) {
            bidi_stream_ = stream_id;
            co_return stream_id;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return std::unexpected(ngtcp2_strerror(rv));
        co_await pump();
    }
}

awaitable<std::expected<void, std::string>> QuicConnection::write_all(std::int64_t stream_id,
                                                                      std::string_view bytes) {
    // ngtcp2 may resend any part until it is acknowledged, so the bytes are
    // kept for the life of the connection.
    sending_storage_.assign(bytes);
    sending_offset_ = 0;
    sending_stream_ = stream_id;
    while (!error_ && sending_offset_ < sending_storage_.size()) co_await pump();
    if (error_) co_return std::unexpected(*error_);
    co_return std::expected<void, std::string>{};
}

QuicConnection::StreamBuffer* QuicConnection::find_stream(std::int64_t stream_id) {
    if (stream_id == bidi_stream_) return &bidi_buffer_;
    auto found = uni_streams_.find(stream_id);
    return found == uni_streams_.end() ? nullptr : &found->second;
}

awaitable<std::expected<void, std::string>> QuicConnection::read_exact(std::int64_t stream_id,
                                                                       std::span<std::byte> destination) {
    for (;;) {
        StreamBuffer* stream = find_stream(stream_id);
        if (stream == nullptr) co_return std::unexpected("unknown stream");
        const std::size_t available = stream->bytes.size() - stream->read_offset;
        if (available >= destination.size()) {
            std::memcpy(destination.data(), stream->bytes.data() + stream->read_offset, destination.size());
            stream->read_offset += destination.size();
            co_return std::expected<void, std::string>{};
        }
        if (error_) co_return std::unexpected(*error_);
        if (stream->reset) co_return std::unexpected("stream reset by peer");
        if (stream->finished) co_return std::unexpected("stream finished early");
        co_await pump();
    }
}

awaitable<std::expected<std::int64_t, std::string>> QuicConnection::next_uni_stream() {
    for (;;) {
        if (error_) co_return std::unexpected(*error_);
        if (auto found = uni_streams_.find(next_uni_stream_id_); found != uni_streams_.end()) {
            const std::int64_t stream_id = next_uni_stream_id_;
            next_uni_stream_id_ += 4;
            current_uni_stream_ = stream_id;
            waiting_uncredited_ -= found->second.uncredited;
            co_return stream_id;
        }
        co_await pump();
    }
}

void QuicConnection::release_uni_stream(std::int64_t stream_id) {
    bool ended = false;
    bool limit_raised = false;
    if (auto found = uni_streams_.find(stream_id); found != uni_streams_.end()) {
        const std::uint64_t uncredited = found->second.uncredited;
        ended = found->second.finished || found->second.reset;
        limit_raised = found->second.limit_raised;
        if (current_uni_stream_ != stream_id) waiting_uncredited_ -= uncredited;
        uni_streams_.erase(found);
        give_back_window(uncredited);
    }
    if (current_uni_stream_ == stream_id) current_uni_stream_.reset();
    if (error_) return;
    if (ended) {
        // Everything of the stream has arrived: nothing is left to ask for.
        free_library_stream(stream_id);
    } else {
        // Asks the server to stop sending the rest; the object is freed when
        // the server's reset comes or after the grace time.
        ngtcp2_conn_shutdown_stream_read(conn_.get(), stream_id, 0);
        stopping_streams_.push_back({stream_id, std::chrono::steady_clock::now()});
    }
    // Closing a stream does not raise the server's stream limit in this
    // library version; the client does it, once per released stream.
    if (!limit_raised) ngtcp2_conn_extend_max_streams_uni(conn_.get(), 1);
}

void QuicConnection::free_library_stream(std::int64_t stream_id) {
    if (error_ || !conn_) return;
    ngtcp2_strm* stream = ngtcp2_conn_find_stream(conn_.get(), stream_id);
    if (stream == nullptr) return;
    if (const int rv = ngtcp2_conn_close_stream(conn_.get(), stream); rv != 0) {
        fail_with_library_error(rv, "stream close");
    }
}

bool QuicConnection::holds_library_stream(std::int64_t stream_id) const {
    return conn_ && ngtcp2_conn_find_stream(conn_.get(), stream_id) != nullptr;
}

void QuicConnection::free_released_streams() {
    for (const std::int64_t stream_id : reset_released_streams_) free_library_stream(stream_id);
    reset_released_streams_.clear();
    const auto expired = std::chrono::steady_clock::now() - STOP_SENDING_GRACE;
    while (!stopping_streams_.empty() && stopping_streams_.front().since <= expired) {
        free_library_stream(stopping_streams_.front().stream_id);
        stopping_streams_.pop_front();
    }
}

void QuicConnection::give_back_window(std::uint64_t bytes) {
    if (bytes > 0 && conn_ && !error_) ngtcp2_conn_extend_max_offset(conn_.get(), bytes);
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
    if (!conn_ || close_sent_) return;
    ngtcp2_connection_close_error close_error;
    ngtcp2_connection_close_error_default(&close_error);
    ngtcp2_connection_close_error_set_application_error(
        &close_error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    send_connection_close(close_error);
    if (!error_) error_ = "closed by client: " + std::string(reason);
}

int QuicConnection::on_stream_data(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data,
                                   std::size_t length) {
    const auto* first = reinterpret_cast<const std::byte*>(data);
    if (stream_id == bidi_stream_) {
        bidi_buffer_.bytes.insert(bidi_buffer_.bytes.end(), first, first + length);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) bidi_buffer_.finished = true;
        credit_due_ += length;
        return 0;
    }
    if (!is_server_uni_stream(stream_id)) {
        credit_due_ += length;
        return 0;
    }
    StreamBuffer& stream = uni_streams_[stream_id];
    stream.bytes.insert(stream.bytes.end(), first, first + length);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream.finished = true;
    if (current_uni_stream_ == stream_id) {
        stream.uncredited += length;
        return 0;
    }
    // Streams waiting behind the current one may hold the window only up to
    // the point where the current stream still has room for a whole message;
    // beyond it their data is credited at once, so one stream never starves.
    if (waiting_uncredited_ + length > limits_.connection_window - limits_.stream_window_uni) {
        credit_due_ += length;
    } else {
        stream.uncredited += length;
        waiting_uncredited_ += length;
    }
    return 0;
}

int QuicConnection::on_stream_open(std::int64_t stream_id) {
    if (is_server_uni_stream(stream_id)) uni_streams_.try_emplace(stream_id);
    return 0;
}

int QuicConnection::on_stream_reset(std::int64_t stream_id) {
    if (StreamBuffer* stream = find_stream(stream_id)) {
        stream->reset = true;
    } else if (is_server_uni_stream(stream_id) && stream_id >= next_uni_stream_id_) {
        // Reset before any of its data came: the library keeps no object for
        // it and has raised the stream limit itself. It still takes its turn.
        StreamBuffer& stream = uni_streams_[stream_id];
        stream.reset = true;
        stream.limit_raised = true;
    } else if (is_server_uni_stream(stream_id)) {
        // Released already (or never opened, then there is nothing to free):
        // the library still uses the stream after this callback returns.
        reset_released_streams_.push_back(stream_id);
    }
    return 0;
}

awaitable<void> QuicConnection::pump() {
    using namespace boost::asio::experimental::awaitable_operators;
    flush();
    if (error_) co_return;

    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
    const auto deadline = expiry == UINT64_MAX
                              ? std::chrono::steady_clock::now() + std::chrono::hours(1)
                              : std::chrono::steady_clock::time_point(
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::nanoseconds(expiry)));
    timer_.expires_at(deadline);
    co_await (socket_.async_wait(asio::socket_base::wait_read, asio::as_tuple(use_awaitable)) ||
              timer_.async_wait(asio::as_tuple(use_awaitable)));

    receive_available();
    if (!error_ && now_ns() >= ngtcp2_conn_get_expiry(conn_.get())) handle_expiry();
    flush();
}

void QuicConnection::receive_available() {
    for (;;) {
        if (error_) return;
        asio::ip::udp::endpoint sender;
        boost::system::error_code error;
        const std::size_t length = socket_.receive_from(asio::buffer(datagram_buffer_), sender, 0, error);
        if (error == asio::error::would_block || error == asio::error::try_again) break;
        if (error) {
            fail(error.message());
            return;
        }
        if (sender != remote_) continue;
        const int rv =
            ngtcp2_conn_read_pkt(conn_.get(), &path_, nullptr, datagram_buffer_.data(), length, now_ns());
        if (rv != 0) {
            fail_with_library_error(rv, "receive");
            return;
        }
    }
    const std::uint64_t due = credit_due_;
    credit_due_ = 0;
    give_back_window(due);
    free_released_streams();
}

void QuicConnection::handle_expiry() {
    const int rv = ngtcp2_conn_handle_expiry(conn_.get(), now_ns());
    if (rv != 0) fail_with_library_error(rv, "timer");
}

void QuicConnection::flush() {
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
    ngtcp2_conn_update_pkt_tx_time(conn_.get(), now_ns());
}

void QuicConnection::send_datagram(std::span<const std::uint8_t> datagram) {
    boost::system::error_code error;
    // A datagram the kernel cannot take now counts as lost; QUIC resends it.
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), remote_, 0, error);
}

void QuicConnection::send_connection_close(const ngtcp2_connection_close_error& close_error) {
    close_sent_ = true;
    if (ngtcp2_conn_is_in_closing_period(conn_.get()) || ngtcp2_conn_is_in_draining_period(conn_.get()))
        return;
    std::uint8_t packet[SEND_BUFFER_SIZE];
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn_.get(), nullptr, nullptr, packet,
                                                                    sizeof packet, &close_error, now_ns());
    if (written > 0) send_datagram({packet, static_cast<std::size_t>(written)});
}

std::string QuicConnection::peer_close_description() {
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

void QuicConnection::fail(std::string description) {
    if (!error_) error_ = std::move(description);
}

void QuicConnection::fail_with_library_error(int liberr, std::string_view where) {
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

}  // namespace scanner::feed
