// QuicConnection: the owner's handle on a QuicEngine (quic_engine.cpp), whose
// calls it makes on the engine's strand and whose life it ends.
#include "feed/detail/quic_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "feed/detail/quic_engine.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

// Takes the engine by value, so the coroutine's frame keeps it alive until the answer is ready.
awaitable<std::vector<std::int64_t>> held_streams_on_strand(std::shared_ptr<QuicEngine> engine) {
    co_return engine->released_streams_still_held();
}

}  // namespace

QuicConnection::QuicConnection(std::shared_ptr<QuicEngine> engine) : engine_(std::move(engine)) {}
QuicConnection::QuicConnection(QuicConnection&&) noexcept = default;

// The old engine is abandoned as if its handle had been destroyed; assigning a handle to itself
// changes nothing.
QuicConnection& QuicConnection::operator=(QuicConnection&& other) noexcept {
    if (this != &other) {
        // Takes the old engine out first; its destructor runs at the end of this block, after the
        // new engine is in place.
        QuicConnection discarded(std::move(*this));
        engine_ = std::move(other.engine_);
    }
    return *this;
}

QuicConnection::~QuicConnection() {
    // A moved-from handle has no engine left to end.
    if (!engine_) return;
    // Handlers sent to the strand hold the engine weakly: the I/O coroutine
    // keeps it alive while it runs, and a handler left over when the runtime
    // shuts down keeps nothing alive.
    asio::dispatch(engine_->executor(), [weak = std::weak_ptr(engine_)] {
        // Sends the close with code 0 unless one went out before, then closes the queue so that no
        // consumer keeps waiting.
        if (auto engine = weak.lock()) engine->abandon();
    });
}

std::expected<QuicConnection, FeedError> QuicConnection::create(asio::ip::udp::socket socket,
                                                                const parse::QuicTarget& target,
                                                                const QuicClientConfig& config,
                                                                const QuicTransportLimits& limits) {
    auto engine = QuicEngine::create(std::move(socket), target, config, limits);
    if (!engine) return std::unexpected(std::move(engine.error()));
    // The engine's I/O coroutine has been spawned by now and holds its own reference to the
    // engine.
    return QuicConnection(std::move(*engine));
}

awaitable<std::expected<void, FeedError>> QuicConnection::handshake() {
    // This copy keeps the engine alive across the wait, even if the handle is moved or destroyed
    // meanwhile. The body starts only when awaited, so the handle must still exist at that point.
    const std::shared_ptr<QuicEngine> engine = engine_;
    auto done = co_await engine->handshake();
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::expected<void, FeedError>{};
}

awaitable<std::expected<std::string, FeedError>> QuicConnection::request_line(std::string_view request,
                                                                              std::size_t reply_limit) {
    // The engine copies the request only after its stream has opened, so the caller's bytes must
    // stay valid while this is awaited.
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
    // The reason is copied because the handler may run after the caller's view has gone.
    asio::dispatch(engine_->executor(), [weak = std::weak_ptr(engine_), code, reason = std::string(reason)] {
        if (auto engine = weak.lock()) engine->close_now(code, reason);
    });
}

// Reads the engine's atomics one by one without the strand, so the values need not belong to the
// same moment. The handle must still have its engine.
QuicConnectionCounters QuicConnection::counters() const { return engine_->counters(); }

awaitable<std::vector<std::int64_t>> QuicConnection::released_streams_still_held() const {
    const std::shared_ptr<QuicEngine> engine = engine_;
    // The check calls into the QUIC library, so it runs on the engine's strand; the caller then
    // resumes on its own executor.
    co_return co_await asio::co_spawn(engine->executor(), held_streams_on_strand(engine), use_awaitable);
}

}  // namespace scanner::feed
