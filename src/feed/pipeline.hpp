// The feed pipeline: one reconnect loop for every transport. A transport
// supplies only its connect step; the loop owns the connected flag, the pause
// between attempts and the applier.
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
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "feed/alongside.hpp"
#include "feed/applier.hpp"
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

// Payloads shorter than this are applied on the loop's strand before the next
// read instead of beside it: for a text of a few rows, handing it to the
// applier's strand and joining costs more than the overlap saves (a flood of
// one-row updates went at half the speed).
inline constexpr std::size_t OVERLAP_MIN_BYTES = 4096;

// Hands every payload of `source` to `applier` until the source fails, and
// gives that failure. Reading the next payload overlaps with applying the
// previous one when that one is long; both are joined before going on, so
// payloads reach the store one at a time, in arrival order, and the payload
// read just before the failure is still applied.
template <PayloadSource Source>
boost::asio::awaitable<FeedError> pump(Source& source, Applier& applier) {
    std::optional<std::string> applying;
    for (;;) {
        // (if/else, not ?:, around the co_awaits: GCC 12 destroys temporaries
        // of a conditional expression with co_await in it twice)
        NextPayload next;
        if (applying) {
            next = co_await alongside(source.next(), applier.strand(),
                                      apply_on_strand(applier, std::move(*applying)));
        } else {
            next = co_await source.next();
        }
        applying.reset();
        if (!next) co_return std::move(next.error());
        if (next->size() < OVERLAP_MIN_BYTES) {
            applier.apply(std::move(*next));  // nothing else applies now: the last one was joined
        } else {
            applying = std::move(*next);
        }
    }
}

namespace detail {

// Sets the connected flag back to false however the attempt that set it ends:
// a failed source, an exception, or the runtime shutting down mid-wait.
class ConnectedWhileAlive {
public:
    explicit ConnectedWhileAlive(market::SharedStore& store) : store_(store) {
        market::set_connected(store_, true);
    }
    ~ConnectedWhileAlive() { market::set_connected(store_, false); }
    ConnectedWhileAlive(const ConnectedWhileAlive&) = delete;
    ConnectedWhileAlive& operator=(const ConnectedWhileAlive&) = delete;

private:
    market::SharedStore& store_;
};

// One attempt: connect, and while the source lasts, connected is true. The
// source (and with it the connection) is released when this returns.
template <Connector Connect>
boost::asio::awaitable<void> attempt(Connect& connect, market::SharedStore& store, Applier& applier) {
    auto source = co_await connect();
    if (!source) co_return;
    const ConnectedWhileAlive connected(store);
    co_await pump(*source, applier);
}

// Runs one attempt as a task of its own, whose completion receives whatever
// it throws as a value: a returned failure and a thrown exception (a broken
// invariant inside one connection) alike only mean "pause and try again".
// (Caught at the spawn, not by a try around the co_await: GCC 12 mishandles
// destroying a coroutine suspended inside a try block.)
template <Connector Connect>
boost::asio::awaitable<void> run_attempt(Connect& connect, market::SharedStore& store, Applier& applier) {
    namespace asio = boost::asio;
    const auto [thrown] =
        co_await asio::co_spawn(co_await asio::this_coro::executor, attempt(connect, store, applier),
                                asio::as_tuple(asio::use_awaitable));
    static_cast<void>(thrown);  // dropped, like every feed failure
}

template <Connector Connect>
boost::asio::awaitable<void> feed_loop(Connect connect, market::StoreHandle store, Applier& applier,
                                       std::chrono::steady_clock::duration pause) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        // Whatever ended the attempt only means "pause and try again".
        co_await run_attempt(connect, *store, applier);
        timer.expires_after(pause);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace detail

// The feed task: connected=false, then forever: connect; on success
// connected=true, pump payloads to the applier until the source fails,
// connected=false; wait `pause`; again. It never returns by itself and reports
// nothing; failures are values, and none escapes the loop.
//
// Start it with co_spawn on any executor of a multi-threaded io_context: the
// loop, the connect step and every read run on one strand of their own;
// payloads are applied on the applier's strand, beside the next read. The
// store's lock is held only inside each apply and for each write of the flag,
// never while waiting. Destroying the io_context ends it wherever it waits.
template <Connector Connect>
boost::asio::awaitable<void> run_feed(Connect connect, market::StoreHandle store,
                                      std::chrono::steady_clock::duration pause) {
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    market::set_connected(*store, false);
    Applier applier(*store, executor);
    co_await asio::co_spawn(asio::make_strand(executor),
                            detail::feed_loop(std::move(connect), store, applier, pause),
                            asio::use_awaitable);
}

}  // namespace scanner::feed
