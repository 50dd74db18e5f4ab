// Running one coroutine beside another and joining both.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <tuple>
#include <utility>

namespace scanner::feed {

// Runs `main` on the caller's executor and `beside` on `beside_executor` at the
// same time, waits for both, and gives main's result. An exception from either
// is rethrown once both have finished.
// (Asio's awaitable operators do the same, but their && cannot join a tuple
// result with a void one.)
template <class T>
boost::asio::awaitable<T> alongside(boost::asio::awaitable<T> main,
                                    boost::asio::any_io_executor beside_executor,
                                    boost::asio::awaitable<void> beside) {
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    auto results = co_await asio::experimental::make_parallel_group(
                       asio::co_spawn(executor, std::move(main), asio::deferred),
                       asio::co_spawn(std::move(beside_executor), std::move(beside), asio::deferred))
                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    if (std::exception_ptr failure = std::get<1>(results)) std::rethrow_exception(failure);
    if (std::exception_ptr failure = std::get<3>(results)) std::rethrow_exception(failure);
    co_return std::move(std::get<2>(results));
}

}  // namespace scanner::feed
