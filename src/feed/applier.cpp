#include "feed/applier.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <new>
#include <utility>

namespace scanner::feed {

Applier::Applier(market::SharedStore& store, const boost::asio::any_io_executor& executor)
    : strand_(boost::asio::make_strand(executor)), messages_(store) {}

void Applier::apply(std::string payload) {
    try {
        messages_.apply(std::move(payload));
    } catch (const std::bad_alloc&) {
        // A message too large for the memory at hand is dropped like an
        // undecodable one; the store keeps what it had.
    }
}

boost::asio::awaitable<void> apply_on_strand(Applier& applier, std::string payload) {
    // A spawned coroutine starts inline when the spawning thread may run its
    // executor; posting first hands the work to the strand and frees that
    // thread (and with it the network strand) for the next read.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    applier.apply(std::move(payload));
}

}  // namespace scanner::feed
