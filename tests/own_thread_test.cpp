// A blocking call on a thread of its own, awaited from a task on the program's
// runtime without holding a worker.
#include "feed/detail/own_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/test_runtime.hpp"
#include "support/wait.hpp"

namespace scanner::feed {
namespace {

using namespace std::chrono_literals;
using scanner::test_support::make_runtime;
using scanner::test_support::wait_until;

// Carries no data; only its lifetime matters, since a weak_ptr to it shows when the task holding
// it has been destroyed.
struct Sentinel {};

TEST(CallOnOwnThread, GivesTheResultOfACallMadeOnAThreadThatIsNoWorker) {
    runtime::Runtime runtime = make_runtime(2);
    std::promise<std::optional<std::pair<int, std::thread::id>>> outcome;
    auto future = outcome.get_future();
    // The promise is a parameter, not a capture: parameters move into the coroutine's frame, while
    // captures would stay in the lambda temporary, which is gone once this statement ends.
    runtime.spawn([](auto outcome) -> boost::asio::awaitable<void> {
        auto result = co_await call_on_own_thread([] { return std::pair(42, std::this_thread::get_id()); });
        outcome.set_value(std::move(result));
    }(std::move(outcome)));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto result = future.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, 42);
    const auto workers = runtime.worker_ids();
    EXPECT_EQ(std::ranges::find(workers, result->second), workers.end());
    EXPECT_NE(result->second, std::this_thread::get_id());
}

TEST(CallOnOwnThread, ACallThatThrowsGivesNoResult) {
    runtime::Runtime runtime = make_runtime(1);
    std::promise<bool> outcome;
    auto future = outcome.get_future();
    runtime.spawn([](std::promise<bool> outcome) -> boost::asio::awaitable<void> {
        // The return type is spelled out because a body that only throws would deduce void. An
        // exception rethrown at the co_await would skip set_value below.
        auto result = co_await call_on_own_thread([]() -> int { throw std::runtime_error("lookup failed"); });
        outcome.set_value(result.has_value());
    }(std::move(outcome)));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

// A call that does not come back (a name lookup whose servers never answer)
// holds no worker: the runtime's only worker stays free, shutting down joins
// it at once and releases the waiting task, and the call's thread later
// finishes alone.
TEST(CallOnOwnThread, ACallThatHangsHoldsNeitherAWorkerNorTheShutdown) {
    // The call's thread can outlive this test body, so the call holds its own copies of what it
    // touches. Only the test owns this promise: on an early return its destruction makes the
    // shared future ready, which wakes the thread.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    auto entered_future = entered->get_future();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto sentinel = std::make_shared<Sentinel>();
    const std::weak_ptr<Sentinel> watch = sentinel;

    runtime::Runtime runtime = make_runtime(1);
    auto hanging = [released, entered, finished] {
        entered->set_value();
        released.wait();
        *finished = true;
        return 0;
    };
    // The sentinel is moved into the task's frame, leaving the test only the weak_ptr, so watch
    // expires exactly when that frame is destroyed.
    runtime.spawn([]([[maybe_unused]] std::shared_ptr<Sentinel> held,
                     decltype(hanging) call) -> boost::asio::awaitable<void> {
        co_await call_on_own_thread(std::move(call));
    }(std::move(sentinel), std::move(hanging)));
    // Until the call is known to be blocking, the checks below could pass merely because it had
    // not started.
    ASSERT_EQ(entered_future.wait_for(10s), std::future_status::ready);

    std::promise<void> ran;
    // With a single worker, this handler can run only if the waiting task is suspended and not
    // blocking its thread.
    boost::asio::post(runtime.executor(), [&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready)
        << "the only worker is held by the call";

    const auto begin = std::chrono::steady_clock::now();
    runtime.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_TRUE(watch.expired());
    // Still false, so the shutdown returned while the call was blocked, not because it had ended.
    EXPECT_FALSE(finished->load());

    release->set_value();
    EXPECT_TRUE(wait_until([&] { return finished->load(); }));
}

}  // namespace
}  // namespace scanner::feed
