// The asynchronous runtime: one io_context run by worker threads, on which the
// feed task and its network and timer work run as C++20 coroutines.
//
// The thread that creates the Runtime is not a worker; it owns the Runtime and
// is the only one to call spawn() and shutdown().
//
// Work on the runtime never blocks a worker: it waits only through the
// io_context (sockets, timers, descriptors). A call that can block for long
// and cannot be cancelled, the system name resolver above all, runs on a
// thread of its own that the task waits for through the io_context (the feed
// layer's feed/detail/own_thread.hpp). So shutdown() can always stop the
// io_context and join every worker at once, and the program ends by
// returning from main.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace scanner::runtime {

// Why the runtime could not be built.
struct RuntimeError {
    // Always "Failed building the Runtime".
    std::string message;
    // The system's description of what failed.
    std::string cause;
};

class Runtime {
public:
    // Starts `worker_count` worker threads; 0 means one per processor core,
    // and there is always at least one.
    static std::expected<Runtime, RuntimeError> create(std::size_t worker_count = 0);

    Runtime(Runtime&&) noexcept;
    Runtime& operator=(Runtime&&) = delete;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Shuts down if that has not happened yet.
    ~Runtime();

    // The executor of the io_context, for tasks that spawn work of their own.
    boost::asio::any_io_executor executor() const;

    // Starts `task` detached on the workers. It runs until it finishes or the
    // runtime shuts down; an exception that escapes it ends only that task.
    // After shutdown() the task is dropped unstarted.
    void spawn(boost::asio::awaitable<void> task);

    // Stops the io_context, which ends every task at whatever point it waits,
    // joins every worker, and then destroys the io_context with the coroutine
    // frames still queued on it, releasing what they hold. When it returns no
    // worker runs and nothing of the runtime is left. A second call does
    // nothing.
    void shutdown();

    std::size_t worker_count() const;

    // Ids of the worker threads, for checking where work runs.
    std::vector<std::thread::id> worker_ids() const;

    // CPU time the worker threads have used so far, in seconds: what the
    // tasks on the runtime cost, for benchmarks (0 after shutdown()).
    double workers_cpu_seconds() const;

private:
    struct State;
    explicit Runtime(std::unique_ptr<State> state);

    // The io_context, at an address that stays put when the Runtime moves.
    std::unique_ptr<State> state_;
    std::vector<std::thread> workers_;
};

}  // namespace scanner::runtime
