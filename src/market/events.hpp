// Market events: what just happened to a symbol (a new high of day, a big
// move, unusual volume), found when an update replaces the symbol's row, by
// comparing the new row with the one it replaces. The store keeps the newest
// of them in a ring of fixed size, under its one lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "market/schema.hpp"

namespace scanner::market {

// The kinds of event.
enum class EventKind : std::uint8_t {
    NewHigh,    // the high-of-day count grew; the level is the new count
    Change,     // chg moved away from zero across a level; the level, signed
    RelVolume,  // rvol rose across a level; the level
};

// Levels a row's value is checked against, ascending.
inline constexpr std::array<double, 3> CHANGE_LEVELS{5.0, 10.0, 20.0};
inline constexpr std::array<double, 3> RELATIVE_VOLUME_LEVELS{2.0, 5.0, 10.0};

// When one kind of event is recorded.
struct EventRule {
    EventKind kind;
    // The levels of a crossing (none for a new high, which is any growth of
    // the count). A row that crosses several levels in one update records one
    // event, for the furthest level crossed.
    std::span<const double> levels;
    // Whether the levels hold below zero too, mirrored: a value falling from
    // above -L to -L or below crosses -L. Only moves away from zero count, so
    // a change drifting back toward zero records nothing.
    bool mirrored;
};

// Every kind of event, in the order one row's events are recorded. An absent
// chg or rvol counts as 0.0, as the tabs order rows by them; a value that is
// not a number crosses nothing.
inline constexpr std::array<EventRule, 3> EVENT_RULES{{
    {EventKind::NewHigh, {}, false},
    {EventKind::Change, CHANGE_LEVELS, true},
    {EventKind::RelVolume, RELATIVE_VOLUME_LEVELS, false},
}};

// One recorded event.
struct MarketEvent {
    std::chrono::system_clock::time_point time;  // when the update was received (wall clock)
    std::string sym;                             // the symbol (its first EVENT_SYMBOL_BYTES)
    EventKind kind = EventKind::NewHigh;
    double level = 0.0;         // the level crossed, or for a new high the new count
    double last = 0.0;          // the row's last price after the update
    std::optional<double> chg;  // the row's change after the update
};

// Events the store keeps: the newest this many.
inline constexpr std::size_t EVENT_RING_CAPACITY = 1000;
// Most bytes of a symbol an event keeps (cut at a whole character): real
// symbols are a few characters, and a hostile feed repeating one huge symbol
// must not have the ring hold a thousand copies of it.
inline constexpr std::size_t EVENT_SYMBOL_BYTES = 64;

// The newest EVENT_RING_CAPACITY events, each numbered by the order it was
// recorded in (1 for the first). Once full, each new event takes the place of
// the oldest, reusing its memory: recording allocates only while the ring
// fills, or for a symbol longer than any the slot held before.
class EventRing {
public:
    // Events held: at most EVENT_RING_CAPACITY.
    std::size_t size() const noexcept { return slots_.size(); }
    bool empty() const noexcept { return slots_.empty(); }
    // Events ever recorded: the number of the newest one (0 when none).
    std::uint64_t recorded() const noexcept { return recorded_; }

    // The event `age` events older than the newest (0: the newest); `age`
    // must be below size(). Its number is recorded() - age.
    const MarketEvent& newest(std::size_t age) const {
        return slots_[(next_ + slots_.size() - 1 - age) % slots_.size()];
    }

    // Records an event of `row` (its symbol, last and chg).
    void record(std::chrono::system_clock::time_point time, const SymbolRow& row, EventKind kind,
                double level);
    // Records the events `other` recorded, as if each were recorded here: those
    // it holds, oldest first, and those it already pushed out counted as
    // pushed out here too.
    void record_all(const EventRing& other);

    // Forgets every event and the count recorded, keeping the memory.
    void clear() noexcept;

private:
    MarketEvent& next_slot();

    std::vector<MarketEvent> slots_;  // grows to EVENT_RING_CAPACITY, then reused
    std::size_t next_ = 0;            // the slot the next event goes into once full
    std::uint64_t recorded_ = 0;
};

// What events compare of a row: its high-of-day count, chg and rvol (0.0
// when absent). The store keeps these of every row in its walks' arrays
// (market/row_table.hpp), so that comparing a held row reads no more of it.
struct EventBasis {
    std::uint32_t hodc = 0;
    double chg = 0.0;
    double rvol = 0.0;
};
inline EventBasis event_basis(const SymbolRow& row) {
    return {row.hodc, row.chg.value_or(0.0), row.rvol.value_or(0.0)};
}

// The level `rule` records for a row going from `before` to `after` (of the
// same symbol), or nothing.
std::optional<double> crossed_level(const EventRule& rule, const EventBasis& before, const EventBasis& after);

// Where an update's events go, and the time they are stamped with.
struct EventCapture {
    EventRing* ring;
    std::chrono::system_clock::time_point time;
};

// Records into `capture` every event of EVENT_RULES for `after` replacing a
// row of the same symbol whose basis was `before`, in table order.
void record_events(const EventBasis& before, const SymbolRow& after, const EventCapture& capture);

}  // namespace scanner::market
