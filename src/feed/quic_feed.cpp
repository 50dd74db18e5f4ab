#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "feed/connect.hpp"
#include "feed/detail/own_thread.hpp"
#include "feed/detail/quic_auth.hpp"
#include "feed/detail/quic_connection.hpp"
#include "feed/detail/quic_error.hpp"
#include "feed/detail/quic_target.hpp"
#include "feed/detail/step_bound.hpp"
#include "text/utf8.hpp"

// GCC 12 pairs the inlined allocation of an Asio awaitable frame (its
// recycling allocator) with the wrong deallocation when it checks
// connect_quic; the frame is allocated and freed by Asio alike.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// The handshake, ended by closing the connection unless it finished within `bound`.
awaitable<std::expected<void, FeedError>> bounded_handshake(QuicConnection& quic,
                                                            std::chrono::milliseconds bound) {
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    const StepBound limit(strand, bound, [&quic] { quic.close(QUIC_CLOSE_CODE, "handshake timed out"); });
    auto done = co_await quic.handshake();
    if (limit.ran_out()) co_return std::unexpected(step_timed_out(FeedErrc::quic_handshake_timed_out));
    co_return done;
}

// The request/reply exchange, ended by closing the connection unless the
// reply came within `bound`.
awaitable<std::expected<std::string, FeedError>> bounded_request_line(QuicConnection& quic,
                                                                      std::string_view request,
                                                                      std::chrono::milliseconds bound) {
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    const StepBound limit(strand, bound, [&quic] { quic.close(QUIC_CLOSE_CODE, "no authentication reply"); });
    auto reply = co_await quic.request_line(request, AUTH_REPLY_LIMIT);
    if (limit.ran_out()) co_return std::unexpected(step_timed_out(FeedErrc::auth_reply_timed_out));
    co_return reply;
}

// Steps 4 to 9 of an attempt, on the connection's strand: handshake, the
// authentication line, the reply and its verdict; the handshake and the
// exchange up to the reply within `bound` each.
awaitable<std::expected<void, FeedError>> authenticate(QuicConnection& quic, std::string api_key,
                                                       std::chrono::milliseconds bound) {
    if (auto done = co_await bounded_handshake(quic, bound); !done)
        co_return std::unexpected(std::move(done.error()));
    const std::string request = format_auth_line(api_key);
    auto reply = co_await bounded_request_line(quic, request, bound);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto verdict = auth_verdict(*reply);
    if (!verdict && verdict.error().code == QuicFeedErrc::auth_rejected)
        quic.close(QUIC_CLOSE_CODE, "auth-failed");
    co_return verdict;
}

}  // namespace

QuicSource::QuicSource(QuicConnection connection)
    : connection_(std::make_unique<QuicConnection>(std::move(connection))) {}
QuicSource::QuicSource(QuicSource&&) noexcept = default;
QuicSource& QuicSource::operator=(QuicSource&&) noexcept = default;

QuicSource::~QuicSource() {
    if (connection_) connection_->close(QUIC_CLOSE_CODE, "done");
}

QuicConnectionCounters QuicSource::counters() const { return connection_->counters(); }

awaitable<NextPayload> QuicSource::next() {
    for (;;) {
        auto message = co_await connection_->next_message();
        if (!message) {
            connection_->close(QUIC_CLOSE_CODE, "done");
            co_return quic_failure(QuicFeedErrc::connection_ended,
                                   "QUIC uni stream error: " + message.error().detail);
        }
        // A message that is not UTF-8 costs itself only.
        if (text::is_valid_utf8(*message)) co_return std::move(*message);
    }
}

awaitable<std::optional<FeedError>> QuicSource::deliver_to(PayloadTaker& take) {
    return deliver_each([this] { return next(); }, take);
}

awaitable<std::expected<QuicSource, FeedError>> connect_quic(QuicFeedSettings settings) {
    // 1. Where to connect, resolved afresh on a thread of its own; a host
    // the resolver fails on is told apart from a URL that cannot be used.
    // (Named locals rather than temporaries around co_await: GCC 12 destroys
    // such temporaries twice.)
    struct Lookup {
        std::expected<parse::QuicTarget, std::string> target;
        bool host_not_found = false;
    };
    auto lookup = [url = settings.quic_url, resolve = settings.resolve] {
        Lookup done;
        done.target = parse::parse_quic_url(url, [&](const std::string& host, std::uint16_t port) {
            auto address = resolve(host, port);
            done.host_not_found = !address;
            return address;
        });
        return done;
    };
    auto found = co_await call_on_own_thread(std::move(lookup));
    if (!found) co_return quic_failure(QuicFeedErrc::bad_target, "cannot start the name lookup");
    if (found->host_not_found) {
        co_return std::unexpected(FeedError{boost::system::error_code(asio::error::host_not_found),
                                            std::move(found->target.error())});
    }
    if (!found->target) {
        co_return std::unexpected(
            FeedError{make_error_code(FeedErrc::unusable_url), std::move(found->target.error())});
    }
    const parse::QuicTarget& target = *found->target;

    // 2. TLS 1.3 settings with the trusted roots.
    auto config = settings.trust_roots_pem ? build_quic_client_config(*settings.trust_roots_pem)
                                           : build_quic_client_config();
    if (!config) co_return std::unexpected(std::move(config.error()));

    // 3. A fresh local UDP socket on a strand of its own, and the connection on it.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto socket = open_quic_endpoint(strand);
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    auto connection = QuicConnection::create(std::move(*socket), target, *config, settings.limits);
    if (!connection) co_return std::unexpected(std::move(connection.error()));

    // 4. to 9. Handshake and authentication, on the connection's strand.
    auto authenticated = co_await asio::co_spawn(
        strand, authenticate(*connection, std::move(settings.api_key), settings.step_bound), use_awaitable);
    if (!authenticated) co_return std::unexpected(std::move(authenticated.error()));
    co_return QuicSource(std::move(*connection));
}

awaitable<std::expected<QuicSource, FeedError>> QuicConnect::operator()() const {
    return connect_quic(settings);
}

QuicFeedSettings quic_feed_settings(std::string quic_url, const std::optional<std::string>& api_key,
                                    std::optional<std::string> trust_roots_pem) {
    QuicFeedSettings settings;
    settings.quic_url = std::move(quic_url);
    settings.api_key = api_key.value_or("");
    settings.trust_roots_pem = std::move(trust_roots_pem);
    return settings;
}

}  // namespace scanner::feed
