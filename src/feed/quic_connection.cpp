// QuicConnection and the engine's set-up and consumer side: creating the
// library's connection, the handshake, the request/reply line, and the
// finished messages. The loop itself is in quic_engine.cpp.
#include "feed/quic_connection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

#include "feed/detail/quic_engine.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// The reply buffer's starting room; it grows as the reply needs.
constexpr std::size_t REPLY_START_CAPACITY = 256;
// Connection IDs the client picks for itself and for the server's first packets.
constexpr std::size_t SOURCE_CID_LENGTH = 17;
constexpr std::size_t INITIAL_DESTINATION_CID_LENGTH = 18;

bool random_cid(ngtcp2_cid& cid, std::size_t length) {
    cid.datalen = length;
    return gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, length) == 0;
}

awaitable<std::vector<std::int64_t>> held_streams_on_strand(std::shared_ptr<QuicEngine> engine) {
    co_return engine->released_streams_still_held();
}

}  // namespace

QuicEngine::QuicEngine(asio::ip::udp::socket socket, const QuicTarget& target,
                       const QuicTransportLimits& limits)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      changed_(socket_.get_executor()),
      remote_(target.remote_address),
      ledger_(limits),
      queue_(socket_.get_executor(), limits.queue_capacity),
      receiver_(target.remote_address) {}

std::expected<std::shared_ptr<QuicEngine>, FeedError> QuicEngine::create(asio::ip::udp::socket socket,
                                                                         const QuicTarget& target,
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

QuicConnection::QuicConnection(std::shared_ptr<QuicEngine> engine) : engine_(std::move(engine)) {}
QuicConnection::QuicConnection(QuicConnection&&) noexcept = default;

QuicConnection& QuicConnection::operator=(QuicConnection&& other) noexcept {
    if (this != &other) {
        QuicConnection discarded(std::move(*this));
        engine_ = std::move(other.engine_);
    }
    return *this;
}

QuicConnection::~QuicConnection() {
    if (!engine_) return;
    // Handlers sent to the strand hold the engine weakly: the I/O coroutine
    // keeps it alive while it runs, and a handler left over when the runtime
    // shuts down keeps nothing alive.
    asio::dispatch(engine_->executor(), [weak = std::weak_ptr(engine_)] {
        if (auto engine = weak.lock()) engine->abandon();
    });
}

std::expected<QuicConnection, FeedError> QuicConnection::create(asio::ip::udp::socket socket,
                                                                const QuicTarget& target,
                                                                const QuicClientConfig& config,
                                                                const QuicTransportLimits& limits) {
    auto engine = QuicEngine::create(std::move(socket), target, config, limits);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return QuicConnection(std::move(*engine));
}

awaitable<std::expected<void, FeedError>> QuicConnection::handshake() {
    const std::shared_ptr<QuicEngine> engine = engine_;
    auto done = co_await engine->handshake();
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::expected<void, FeedError>{};
}

awaitable<std::expected<std::string, FeedError>> QuicConnection::request_line(std::string_view request,
                                                                              std::size_t reply_limit) {
    const std::shared_ptr<QuicEngine> engine = engine_;
    auto line = co_await engine->request_line(request, reply_limit);
    if (!line) co_return std::unexpected(std::move(line.error()));
    co_return std::move(*line);
}

awaitable<std::expected<std::string, FeedError>> QuicConnection::next_message() {
    const std::shared_ptr<QuicEngine> engine = engine_;
    auto message = co_await engine->next_message();
    if (!message) co_return std::unexpected(std::move(message.error()));
    // The window comes back once the consumer has the message.
    asio::post(engine->executor(), [weak = std::weak_ptr(engine), size = message->size()] {
        if (auto engine = weak.lock()) engine->on_consumed(size);
    });
    co_return std::move(*message);
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
    if (!engine_) return;
    asio::dispatch(engine_->executor(), [weak = std::weak_ptr(engine_), code, reason = std::string(reason)] {
        if (auto engine = weak.lock()) engine->close_now(code, reason);
    });
}

QuicConnectionCounters QuicConnection::counters() const { return engine_->counters(); }

awaitable<std::vector<std::int64_t>> QuicConnection::released_streams_still_held() const {
    const std::shared_ptr<QuicEngine> engine = engine_;
    co_return co_await asio::co_spawn(engine->executor(), held_streams_on_strand(engine), use_awaitable);
}

}  // namespace scanner::feed
