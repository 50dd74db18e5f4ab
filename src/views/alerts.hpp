// The alerts the user sees: the store's market events that pass the search,
// as the tabs' rows do (the query against the symbol, and against the name
// of the symbol's row as the store holds it now). Call with the store's lock
// held; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "market/events.hpp"
#include "market/store.hpp"

namespace scanner::views {

// The newest `count` events (at most) that pass the search, newest first,
// pointing into the store (valid while the lock is held and the store
// unchanged).
std::vector<const market::MarketEvent*> alert_events(const market::MarketStore& store, std::size_t count);

// Whether an event recorded after the first `seen` the store ever recorded
// (market::EventRing::recorded) and still held passes the search.
bool has_alert_after(const market::MarketStore& store, std::uint64_t seen);

}  // namespace scanner::views
