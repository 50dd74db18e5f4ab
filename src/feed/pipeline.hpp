// The feed pipeline: one reconnect loop for every transport and every use. A
// transport supplies only its connect step, a use only its sink (the program's
// store, the recorder's file); the loop owns the attempts and the pause
// between them.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <concepts>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "feed/connect.hpp"
#include "feed/feed_error.hpp"
#include "feed/feed_source.hpp"
#include "market/store.hpp"

namespace scanner::feed {

// The source a connect step yields when it succeeds.
template <class Connect>
using ConnectedSource = typename std::invoke_result_t<Connect&>::value_type::value_type;

// A transport's connect step: called once per attempt, on the pipeline's
// strand (sockets it opens should use the coroutine's executor). It yields an
// open source, whose connection counts as up, or the failure of the attempt.
template <class Connect>
concept Connector = std::move_constructible<Connect> && requires(Connect& connect) {
    { connect() } -> std::same_as<boost::asio::awaitable<std::expected<ConnectedSource<Connect>, FeedError>>>;
} && PayloadSource<ConnectedSource<Connect>>;

// Where a feed's events go, on the pipeline's strand, one at a time:
// connecting() before each connect step; connected() when its source is open;
// payload() for each payload, in arrival order; disconnected(why) when the
// attempt has failed or its connection has ended (after a failed connect step
// too, without connected() before it). A hook that returns false ends the
// feed at once, with no further hook called. When the runtime shuts down
// mid-attempt no hook is called: a sink that must undo connected() does so in
// its destructor as well.
template <class Sink>
concept FeedSink = requires(Sink& sink, std::string payload, const FeedError& why) {
    { sink.connecting() } -> std::same_as<bool>;
    { sink.connected() } -> std::same_as<bool>;
    { sink.payload(std::move(payload)) } -> std::same_as<bool>;
    { sink.disconnected(why) } -> std::same_as<bool>;
};

// Hands every payload of `source` to `sink`, in arrival order, until the
// source fails, and gives that failure; or gives nothing when the sink ends
// the feed. Each payload goes to the sink before the next one is read, so the
// one read just before the failure goes too, and nothing is handed between
// tasks per message.
template <PayloadSource Source, FeedSink Sink>
boost::asio::awaitable<std::optional<FeedError>> pump(Source& source, Sink& sink) {
    PayloadTaker take = [&sink](std::string payload) { return sink.payload(std::move(payload)); };
    co_return co_await source.deliver_to(take);
}

// The program's sink: the store's connected flag and feed status, and every
// payload applied to its rows. It never ends the feed. Destroyed, it sets the
// flag back to false (a runtime shutting down mid-attempt). `pause` is the
// feed loop's, for the status to tell when the next attempt comes.
class StoreSink {
public:
    explicit StoreSink(market::StoreHandle store, std::chrono::steady_clock::duration pause = {})
        : store_(std::move(store)), applier_(*store_), pause_(pause) {
        market::set_connected(*store_, false);
    }
    ~StoreSink() { market::set_connected(*store_, false); }
    StoreSink(const StoreSink&) = delete;
    StoreSink& operator=(const StoreSink&) = delete;

    bool connecting() {
        const auto now = std::chrono::steady_clock::now();
        const market::StoreLock locked = store_->lock();
        locked->feed.phase = market::FeedPhase::Connecting;
        locked->feed.phase_since = now;
        ++locked->feed.attempts;
        return true;
    }
    bool connected() {
        const auto now = std::chrono::steady_clock::now();
        const auto wall_now = std::chrono::system_clock::now();
        applier_.restart_count();
        const market::StoreLock locked = store_->lock();
        locked->connected = true;
        locked->feed.phase = market::FeedPhase::Connected;
        locked->feed.phase_since = now;
        locked->feed.connected_at = wall_now;
        locked->feed.messages = 0;
        locked->feed.bytes = 0;
        return true;
    }
    bool payload(std::string text) {
        applier_.apply(std::move(text));
        return true;
    }
    bool disconnected(const FeedError& why) {
        std::string reason = failure_reason(why);
        const auto now = std::chrono::steady_clock::now();
        const market::StoreLock locked = store_->lock();
        locked->connected = false;
        locked->feed.phase = market::FeedPhase::Waiting;
        locked->feed.phase_since = now;
        locked->feed.pause = pause_;
        locked->feed.last_failure = std::move(reason);
        return true;
    }

private:
    market::StoreHandle store_;
    market::MessageApplier applier_;
    std::chrono::steady_clock::duration pause_;
};

namespace detail {

// Whether the sink ended the feed during an attempt; kept outside the attempt
// so that it survives an exception there.
struct AttemptState {
    bool stop = false;
};

// One attempt: connect, and while the source lasts, hand its payloads to the
// sink. The source (and with it the connection) is released when this returns.
template <Connector Connect, FeedSink Sink>
boost::asio::awaitable<void> attempt(Connect& connect, Sink& sink, AttemptState& state) {
    auto source = co_await connect();
    if (!source) {
        state.stop = !sink.disconnected(source.error());
        co_return;
    }
    if (!sink.connected()) {
        state.stop = true;
        co_return;
    }
    auto failed = co_await pump(*source, sink);
    state.stop = !failed || !sink.disconnected(*failed);
}

// Runs one attempt as a task of its own, whose completion receives whatever
// it throws as a value: a returned failure and a thrown exception (a broken
// invariant inside one connection) alike only mean "pause and try again"; an
// attempt that threw is disconnected with FeedError{errc::io_error}. Gives
// whether the sink ended the feed.
// (Caught at the spawn, not by a try around the co_await: GCC 12 mishandles
// destroying a coroutine suspended inside a try block.)
template <Connector Connect, FeedSink Sink>
boost::asio::awaitable<bool> run_attempt(Connect& connect, Sink& sink) {
    namespace asio = boost::asio;
    AttemptState state;
    const auto [thrown] =
        co_await asio::co_spawn(co_await asio::this_coro::executor, attempt(connect, sink, state),
                                asio::as_tuple(asio::use_awaitable));
    if (thrown && !state.stop) {
        state.stop = !sink.disconnected(
            FeedError{std::make_error_code(std::errc::io_error), "an attempt ended by an exception"});
    }
    co_return state.stop;
}

template <Connector Connect, FeedSink Sink>
boost::asio::awaitable<void> feed_loop(Connect connect, Sink& sink,
                                       std::chrono::steady_clock::duration pause) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        if (!sink.connecting()) co_return;
        // Whatever ended the attempt only means "pause and try again".
        const bool stop = co_await run_attempt(connect, sink);
        if (stop) co_return;
        timer.expires_after(pause);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace detail

// What run_feed connects with: a transport's connect step, or the choice of one.
template <class Connect>
concept FeedConnector = Connector<Connect> || std::same_as<Connect, FeedConnect>;

// The feed loop with any sink: forever connect; on success hand the source's
// payloads to the sink until it fails; wait `pause`; again. Returns only when
// a hook of the sink ends it; failures are values, and none escapes the loop.
// The loop, the connect step, every read and every hook run on one strand of
// their own, made from the caller's executor. `sink` must outlive the call.
template <Connector Connect, FeedSink Sink>
boost::asio::awaitable<void> run_feed(Connect connect, Sink& sink,
                                      std::chrono::steady_clock::duration pause) {
    namespace asio = boost::asio;
    co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor),
                            detail::feed_loop(std::move(connect), sink, pause), asio::use_awaitable);
}

// The same with the transport the choice holds.
template <FeedSink Sink>
boost::asio::awaitable<void> run_feed(FeedConnect connect, Sink& sink,
                                      std::chrono::steady_clock::duration pause) {
    return std::visit([&sink, pause](auto& chosen) { return run_feed(std::move(chosen), sink, pause); },
                      connect);
}

// The feed task: connected=false, then forever: connect; on success
// connected=true, apply payloads to the store until the source fails,
// connected=false; wait `pause`; again. It never returns by itself and reports
// nothing. The store's feed status follows each attempt (StoreSink).
//
// Start it with co_spawn on any executor of a multi-threaded io_context. The
// store's lock is held only inside each apply and for each write of the flag,
// never while waiting. Destroying the io_context ends it wherever it waits,
// and the flag is false again.
template <FeedConnector Connect>
boost::asio::awaitable<void> run_feed(Connect connect, market::StoreHandle store,
                                      std::chrono::steady_clock::duration pause = RECONNECT_PAUSE) {
    StoreSink sink(std::move(store), pause);
    co_await run_feed(std::move(connect), sink, pause);
}

// The program's feed task, compiled once in the feed layer: run_feed above
// with the chosen transport.
boost::asio::awaitable<void> run_feed(FeedConnect connect, market::StoreHandle store,
                                      std::chrono::steady_clock::duration pause = RECONNECT_PAUSE);

}  // namespace scanner::feed
