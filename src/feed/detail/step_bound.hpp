// A time limit on one step of a connection attempt (a TCP connect, a
// handshake, a reply), the same for both feed clients: a timer that ends the
// step unless the step has finished first.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "feed/feed_source.hpp"

namespace scanner::feed {

// Made when the step starts, on the step's strand, and destroyed there once
// the step has finished. Unless it is destroyed within `bound`, it calls
// `end_step` on that strand, which must make the step finish at once (close
// the step's socket or connection); the step's own result then means nothing
// but that the bound ran out, which ran_out() tells. `end_step` may refer to
// the step's objects: it is never called once the bound is destroyed.
class StepBound {
public:
    StepBound(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration bound,
              std::function<void()> end_step)
        : state_(std::make_shared<State>(executor, std::move(end_step))) {
        state_->timer.expires_after(bound);
        // The wait holds the state, so it may complete after the bound is gone.
        state_->timer.async_wait([state = state_](const boost::system::error_code& error) {
            if (error || !state->end_step) return;
            state->ran_out = true;
            std::exchange(state->end_step, nullptr)();
        });
    }
    ~StepBound() {
        state_->end_step = nullptr;
        state_->timer.cancel();
    }
    StepBound(const StepBound&) = delete;
    StepBound& operator=(const StepBound&) = delete;

    // Whether the bound ran out and ended the step.
    bool ran_out() const { return state_->ran_out; }

private:
    struct State {
        State(const boost::asio::any_io_executor& executor, std::function<void()> end)
            : timer(executor), end_step(std::move(end)) {}
        boost::asio::steady_timer timer;
        std::function<void()> end_step;  // empty once called or once the step has finished
        bool ran_out = false;
    };
    std::shared_ptr<State> state_;
};

// The failure of an attempt whose step ran out of time: `step` is the
// FeedErrc of that step (tcp_connect_timed_out, ...).
inline FeedError step_timed_out(FeedErrc step) {
    return FeedError{make_error_code(step), "the step's bound ran out"};
}

}  // namespace scanner::feed
