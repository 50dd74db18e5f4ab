/*
 * Runs the feed loop into a StoreSink in this coroutine's frame, so the sink outlives the loop.
 */
#include "feed/pipeline.hpp"

namespace scanner::feed {

boost::asio::awaitable<void> run_feed(FeedConnect connect, market::StoreHandle store,
                                      std::chrono::steady_clock::duration pause) {
    StoreSink sink(std::move(store), pause);
    co_await run_feed(std::move(connect), sink, pause);
}

}  // namespace scanner::feed
