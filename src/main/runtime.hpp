// The asynchronous runtime: one io_context run by worker threads, on which the
// feed task and its network and timer work run as C++20 coroutines.
//
// The thread that creates the Runtime is not a worker; it owns the Runtime and
// is the only one to call spawn() and shutdown().
//
// Shut-down must be prompt even when a worker is stuck in a blocking system
// call (the feed's name lookup calls getaddrinfo, which can block for many
// seconds and cannot be cancelled). shutdown() stops the io_context, waits a
// short bounded time for the workers, and otherwise leaves them behind,
// detached. Everything a stranded worker can still touch (the io_context and
// the coroutine frames queued on it) is kept alive by that worker's own share
// of the runtime state and released by the last worker to leave, so the
// Runtime object may go away first. The process must then end through
// end_process(), which skips static destructors that a stranded worker might
// race with; a worker that wakes up later finds the io_context stopped and
// returns.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace scanner::app {

// How long shutdown() waits for the workers by default.
inline constexpr std::chrono::milliseconds SHUTDOWN_GRACE{250};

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
    // Shuts down with the default grace if that has not happened yet.
    ~Runtime();

    // The executor of the io_context, for tasks that spawn work of their own.
    boost::asio::any_io_executor executor() const;

    // Starts `task` detached on the workers. It runs until it finishes or the
    // runtime shuts down; an exception that escapes it ends only that task.
    // After shutdown() the task is dropped unstarted.
    void spawn(boost::asio::awaitable<void> task);

    // Stops the io_context, which ends every task at whatever point it waits;
    // their coroutine frames are destroyed (releasing what they hold) once no
    // worker runs anymore. Waits at most `grace` for the workers. Returns true
    // when all of them finished; false when some were left behind still in a
    // blocking call, in which case the process should end via end_process().
    // A second call does nothing and returns true.
    bool shutdown(std::chrono::milliseconds grace = SHUTDOWN_GRACE);

    std::size_t worker_count() const;

    // Ids of the worker threads, for checking where work runs.
    std::vector<std::thread::id> worker_ids() const;

private:
    struct State;
    explicit Runtime(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

// Flushes the C and C++ standard output streams and ends the process with
// `status` at once, without static destructors or atexit handlers, so that a
// worker left behind by shutdown() cannot race with them.
[[noreturn]] void end_process(int status);

}  // namespace scanner::app
