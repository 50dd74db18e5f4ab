// When the terminal bell rings for new alerts: once when new events that pass
// the search have arrived since it last looked, at most once a second, and
// only while the user has the bell on. It only decides; the terminal layer
// writes the bell (tui::Surface::ring_bell).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "market/store.hpp"

namespace scanner::ui {

// Least time between two bells.
inline constexpr std::chrono::milliseconds BELL_INTERVAL{1000};

class AlertBell {
public:
    // Whether the bell is to ring now; call with the store's lock held, once
    // per frame. Events recorded while the bell is off never ring it. New
    // events that come within BELL_INTERVAL of the last bell ring it once that
    // interval is over (if they still pass the search then).
    bool due(const market::MarketStore& store, std::chrono::steady_clock::time_point now);

private:
    std::uint64_t heard_ = 0;  // events recorded up to the last look
    std::optional<std::chrono::steady_clock::time_point> last_rung_;
};

}  // namespace scanner::ui
