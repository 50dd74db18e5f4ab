// Waiting in tests for something that happens on another thread or in another
// process: poll the condition until it holds or the limit passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace scanner::test_support {

// Checks `condition` every `interval` until it holds, for at most `limit`;
// true when it held. Checked once more at the end, so a slow machine that
// oversleeps still gets the last word.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

}  // namespace scanner::test_support
