#include "main/runtime.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>

namespace scanner::app {

// Shared by the Runtime and every worker thread; the last owner destroys the
// io_context, after every worker has left run().
struct Runtime::State {
    boost::asio::io_context context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running{
        context.get_executor()};

    std::mutex mutex;
    std::condition_variable worker_left;
    std::size_t running_workers = 0;  // guarded by mutex

    // The body of one worker thread.
    void work() {
        // A handler that throws is dropped; the worker carries on until stopped.
        while (!context.stopped()) {
            try {
                context.run();
            } catch (...) {
            }
        }
        {
            const std::lock_guard lock(mutex);
            --running_workers;
        }
        worker_left.notify_all();
    }
};

Runtime::Runtime(std::shared_ptr<State> state) : state_(std::move(state)) {}

Runtime::Runtime(Runtime&& other) noexcept
    : state_(std::move(other.state_)), workers_(std::move(other.workers_)) {
    other.workers_.clear();
}

Runtime::~Runtime() { shutdown(); }

std::expected<Runtime, RuntimeError> Runtime::create(std::size_t worker_count) {
    if (worker_count == 0) worker_count = std::max(1u, std::thread::hardware_concurrency());
    try {
        Runtime runtime(std::make_shared<State>());
        runtime.workers_.reserve(worker_count);
        for (std::size_t i = 0; i < worker_count; ++i) {
            {
                const std::lock_guard lock(runtime.state_->mutex);
                ++runtime.state_->running_workers;
            }
            try {
                runtime.workers_.emplace_back([state = runtime.state_] { state->work(); });
            } catch (...) {
                const std::lock_guard lock(runtime.state_->mutex);
                --runtime.state_->running_workers;
                throw;
            }
        }
        return runtime;
    } catch (const std::exception& error) {
        // The partly built runtime has already shut its workers down.
        return std::unexpected(RuntimeError{"Failed building the Runtime", error.what()});
    }
}

boost::asio::any_io_executor Runtime::executor() const { return state_->context.get_executor(); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
    if (!state_) return;
    boost::asio::co_spawn(state_->context, std::move(task), [](const std::exception_ptr&) {});
}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
    if (!state_) return true;
    state_->keep_running.reset();
    state_->context.stop();

    bool all_left = false;
    {
        std::unique_lock lock(state_->mutex);
        all_left = state_->worker_left.wait_for(lock, grace, [this] { return state_->running_workers == 0; });
    }
    for (std::thread& worker : workers_) {
        if (all_left) {
            worker.join();
        } else {
            worker.detach();
        }
    }
    workers_.clear();
    // With every worker gone this destroys the io_context here, and with it
    // the frames of the tasks still waiting; otherwise the last stranded
    // worker does so when its blocking call returns.
    state_.reset();
    return all_left;
}

std::size_t Runtime::worker_count() const { return workers_.size(); }

std::vector<std::thread::id> Runtime::worker_ids() const {
    std::vector<std::thread::id> ids;
    for (const std::thread& worker : workers_) ids.push_back(worker.get_id());
    return ids;
}

void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace scanner::app
