// Running a blocking call (such as the system name resolver) on a thread of
// its own, so that no runtime worker is ever stuck in it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace scanner::feed {

// Calls `function` on a new detached thread and waits, without blocking the
// caller's executor, for its result; empty when no thread (or pipe) could be
// made, or the function threw.
//
// The thread owns `function` (give it copies of its inputs) and shares only
// the result slot with the caller; it wakes the caller by closing its end of
// a pipe, which the caller waits on through its executor. So the caller may
// be cancelled, and the whole runtime destroyed, while the call is still
// blocked: the thread then finishes alone, touching nothing of the runtime.
template <class Function>
boost::asio::awaitable<std::optional<std::invoke_result_t<Function&>>> call_on_own_thread(Function function) {
    namespace asio = boost::asio;
    using Result = std::invoke_result_t<Function&>;
    struct Slot {
        std::mutex mutex;
        std::optional<Result> result;
    };

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) co_return std::nullopt;
    asio::posix::stream_descriptor done(co_await asio::this_coro::executor, ends[0]);
    auto slot = std::make_shared<Slot>();
    try {
        std::thread([function = std::move(function), slot, write_end = ends[1]]() mutable {
            try {
                auto result = function();
                std::lock_guard lock(slot->mutex);
                slot->result.emplace(std::move(result));
            } catch (...) {
                // No result: the caller sees an empty one.
            }
            ::close(write_end);  // end of file on the caller's side wakes it
        }).detach();
    } catch (const std::system_error&) {
        ::close(ends[1]);
        co_return std::nullopt;
    }
    co_await done.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(slot->mutex);
    co_return std::move(slot->result);
}

}  // namespace scanner::feed
