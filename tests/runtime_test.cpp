/*
 * Exercises the life of a coroutine runtime: worker count, where spawned tasks run, CPU
 * accounting, shutdown, failing tasks and moving. A test spawns a coroutine and learns of its
 * progress through a promise or an atomic flag. What a coroutine needs is passed as a parameter
 * rather than captured, because parameters live in its frame while the lambda object is gone once
 * the spawn statement ends. Objects that tasks refer to must therefore last until the tasks have
 * finished or been dropped.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/test_runtime.hpp"
#include "support/wait.hpp"

namespace scanner::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Something a task holds; it expires when the task's frame is destroyed.
struct Sentinel {};

// Suspends the task instead of blocking its worker. The timer sits in this coroutine's frame, so
// destroying a suspended task destroys the timer and cancels its wait.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

using scanner::test_support::make_runtime;
using scanner::test_support::wait_until;

TEST(Runtime, DefaultsToOneWorkerPerCore) {
    Runtime runtime = make_runtime(0);
    // hardware_concurrency() may return 0 when the count is unknown; the max turns that into one
    // expected worker.
    EXPECT_EQ(runtime.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
    Runtime three = make_runtime(3);
    EXPECT_EQ(three.worker_count(), 3u);
}

TEST(Runtime, TasksRunOnWorkersNotTheCaller) {
    Runtime runtime = make_runtime(2);
    const auto workers = runtime.worker_ids();
    for (int i = 0; i < 8; ++i) {
        std::promise<std::thread::id> ran_on;
        auto future = ran_on.get_future();
        runtime.spawn([](std::promise<std::thread::id> promise) -> boost::asio::awaitable<void> {
            // Suspending first means the recorded thread is the one that resumes the task after a
            // timer, not merely the one that first started it.
            co_await sleep_for(1ms);
            promise.set_value(std::this_thread::get_id());
        }(std::move(ran_on)));
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        const std::thread::id id = future.get();
        EXPECT_NE(id, std::this_thread::get_id());
        // Differing from the caller is not enough, as a helper thread would pass; the id must be
        // among the runtime's own workers.
        EXPECT_NE(std::ranges::find(workers, id), workers.end());
    }
    runtime.shutdown();
}

// CPU time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time() {
    timespec used{};
    // This clock belongs to the calling thread, so two readings can be subtracted only if both
    // were taken on the same thread.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

TEST(Runtime, CountsTheCpuTimeItsWorkersUse) {
    Runtime runtime = make_runtime(2);
    const double before = runtime.workers_cpu_seconds();
    std::promise<void> done;
    auto finished = done.get_future();
    // A task that keeps its worker busy for 50 ms of that worker's own CPU time.
    runtime.spawn([](std::promise<void> promise) -> boost::asio::awaitable<void> {
        const auto start = thread_cpu_time();
        // No co_await in the loop: the task cannot move to another worker between readings.
        while (thread_cpu_time() - start < 50ms) {
        }
        promise.set_value();
        co_return;
    }(std::move(done)));
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_GE(runtime.workers_cpu_seconds() - before, 0.05);
    runtime.shutdown();
    EXPECT_EQ(runtime.workers_cpu_seconds(), 0.0) << "no workers are left to count";
}

TEST(Runtime, ShutdownEndsWaitingTasksAndReleasesWhatTheyHold) {
    Runtime runtime = make_runtime(2);
    // The pointer is later moved into the coroutine, leaving its frame as the last owner, so
    // `watch` expires exactly when the frame is destroyed.
    auto sentinel = std::make_shared<Sentinel>();
    const std::weak_ptr<Sentinel> watch = sentinel;
    std::atomic<bool> started = false;
    std::atomic<bool> woke = false;
    runtime.spawn([]([[maybe_unused]] std::shared_ptr<Sentinel> held, std::atomic<bool>& started,
                     std::atomic<bool>& woke) -> boost::asio::awaitable<void> {
        started = true;
        co_await sleep_for(1h);
        woke = true;
    }(std::move(sentinel), started, woke));
    // Without this wait, shutdown could come before the task had begun, and the test would not
    // cover a task already under way.
    ASSERT_TRUE(wait_until([&] { return started.load(); }));

    const auto begin = Clock::now();
    runtime.shutdown();
    EXPECT_LT(Clock::now() - begin, 1s);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(woke);
}

// Each worker leaves a mark that is taken down as its thread ends: when
// shutdown() returns, every worker has ended (been joined), none was left
// running behind it.
struct WorkerExitMark {
    // Null on threads that were not marked; their exit is then not counted.
    std::atomic<int>* ended = nullptr;
    ~WorkerExitMark() {
        if (ended != nullptr) ++*ended;
    }
};
thread_local WorkerExitMark worker_exit_mark;

TEST(Runtime, ShutdownJoinsEveryWorker) {
    constexpr std::size_t workers = 3;
    // Declared before the runtime, so it is destroyed after it: exiting workers still write to
    // this counter.
    std::atomic<int> ended = 0;
    Runtime runtime = make_runtime(workers);
    // Marks every worker: each task holds its worker until all are marked.
    std::atomic<std::size_t> marked = 0;
    for (std::size_t i = 0; i < workers; ++i) {
        // A plain handler that spins, not a coroutine that suspends. If a handler returned early,
        // one worker could take two of the three and another would stay unmarked.
        boost::asio::post(runtime.executor(), [&] {
            worker_exit_mark.ended = &ended;
            ++marked;
            while (marked.load() < workers) std::this_thread::yield();
        });
    }
    ASSERT_TRUE(wait_until([&] { return marked.load() == workers; }));
    runtime.spawn(sleep_for(1h));

    runtime.shutdown();
    EXPECT_EQ(ended.load(), static_cast<int>(workers));
    EXPECT_EQ(runtime.worker_count(), 0u);
}

TEST(Runtime, AFailingTaskEndsOnlyItself) {
    // With a single worker both tasks share one thread, so an exception that ended the thread
    // would also stop the second task.
    Runtime runtime = make_runtime(1);
    runtime.spawn([]() -> boost::asio::awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("broken");
    }());
    std::promise<void> done;
    auto future = done.get_future();
    runtime.spawn([](std::promise<void> done) -> boost::asio::awaitable<void> {
        // Sleeps well past the other task's 1 ms, so this one normally resumes after the throw.
        co_await sleep_for(20ms);
        done.set_value();
    }(std::move(done)));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    runtime.shutdown();
}

TEST(Runtime, SpawnAfterShutdownDropsTheTask) {
    Runtime runtime = make_runtime(1);
    runtime.shutdown();
    runtime.shutdown();  // a second call does nothing
    auto sentinel = std::make_shared<Sentinel>();
    const std::weak_ptr<Sentinel> watch = sentinel;
    std::atomic<bool> ran = false;
    // The awaitable exists before spawn() is called but its body has not begun. Dropping it
    // destroys the frame, and the sentinel with it, without setting `ran`.
    runtime.spawn([]([[maybe_unused]] std::shared_ptr<Sentinel> held,
                     std::atomic<bool>& ran) -> boost::asio::awaitable<void> {
        ran = true;
        co_return;
    }(std::move(sentinel), ran));
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

TEST(Runtime, MovedRuntimeKeepsItsWorkers) {
    Runtime first = make_runtime(2);
    Runtime second(std::move(first));
    EXPECT_EQ(second.worker_count(), 2u);
    std::promise<void> done;
    auto future = done.get_future();
    second.spawn([](std::promise<void> done) -> boost::asio::awaitable<void> {
        done.set_value();
        co_return;
    }(std::move(done)));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace scanner::runtime
