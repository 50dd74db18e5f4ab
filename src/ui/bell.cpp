/*
 * Decides on a bell by comparing the store's event count with the count last handled.
 */
#include "ui/bell.hpp"

#include "views/alerts.hpp"

namespace scanner::ui {

bool AlertBell::due(const market::MarketStore& store, std::chrono::steady_clock::time_point now) {
    const std::uint64_t recorded = store.events.recorded();
    if (!store.view.choices.bell_on) {
        heard_ = recorded;
        return false;
    }
    if (recorded == heard_) return false;
    // heard_ is left alone here, so events held back are looked at again later.
    if (last_rung_ && now - *last_rung_ < BELL_INTERVAL) return false;
    const bool ring = views::has_alert_after(store, heard_);
    heard_ = recorded;
    if (ring) last_rung_ = now;
    return ring;
}

}  // namespace scanner::ui
