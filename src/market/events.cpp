#include "market/events.hpp"

#include <string_view>

#include "market/detail/reused_text.hpp"

namespace scanner::market {
namespace {

// What the walk below returns for "nothing crossed": no level is 0.
constexpr double NONE = 0.0;

// The furthest of `levels` (ascending, above zero) that `after` reaches from
// below it (before < L <= after), or NONE. Only a rise can cross one, and
// most changes of a row are not: the common case is one comparison.
double furthest_above(std::span<const double> levels, double before, double after) {
    if (!(after > before)) return NONE;
    for (std::size_t i = levels.size(); i-- > 0;) {
        if (after >= levels[i]) return before < levels[i] ? levels[i] : NONE;
    }
    return NONE;
}

// The level crossed away from zero, signed, or NONE.
double crossed(std::span<const double> levels, bool mirrored, double before, double after) {
    const double up = furthest_above(levels, before, after);
    if (up != NONE || !mirrored) return up;
    return -furthest_above(levels, -before, -after);
}

// The level or count `rule` records, or NONE.
double crossed_value(const EventRule& rule, const EventBasis& before, const EventBasis& after) {
    switch (rule.kind) {
        case EventKind::NewHigh:
            return after.hodc > before.hodc ? static_cast<double>(after.hodc) : NONE;
        case EventKind::Change:
            return crossed(rule.levels, rule.mirrored, before.chg, after.chg);
        case EventKind::RelVolume:
            return crossed(rule.levels, rule.mirrored, before.rvol, after.rvol);
    }
    return NONE;
}

// The part of a symbol an event keeps.
std::string_view kept_symbol(std::string_view sym) {
    if (sym.size() <= EVENT_SYMBOL_BYTES) return sym;
    std::size_t end = EVENT_SYMBOL_BYTES;
    while (end > 0 && (static_cast<unsigned char>(sym[end]) & 0xc0) == 0x80) --end;
    return sym.substr(0, end);
}

}  // namespace

void EventRing::record(std::chrono::system_clock::time_point time, const SymbolRow& row, EventKind kind,
                       double level) {
    MarketEvent& event = next_slot();
    event.time = time;
    assign_reusing(event.sym, kept_symbol(row.sym));
    event.kind = kind;
    event.level = level;
    event.last = row.last;
    event.chg = row.chg;
}

void EventRing::record_all(const EventRing& other) {
    // Those `other` no longer holds count as recorded here and pushed out.
    recorded_ += other.recorded_ - other.size();
    for (std::size_t age = other.size(); age-- > 0;) {
        const MarketEvent& event = other.newest(age);
        MarketEvent& slot = next_slot();
        slot.time = event.time;
        assign_reusing(slot.sym, event.sym);
        slot.kind = event.kind;
        slot.level = event.level;
        slot.last = event.last;
        slot.chg = event.chg;
    }
}

void EventRing::clear() noexcept {
    slots_.clear();
    next_ = 0;
    recorded_ = 0;
}

MarketEvent& EventRing::next_slot() {
    ++recorded_;
    if (slots_.size() < EVENT_RING_CAPACITY) {
        if (slots_.capacity() < EVENT_RING_CAPACITY) slots_.reserve(EVENT_RING_CAPACITY);
        return slots_.emplace_back();
    }
    MarketEvent& slot = slots_[next_];
    next_ = (next_ + 1) % EVENT_RING_CAPACITY;
    return slot;
}

std::optional<double> crossed_level(const EventRule& rule, const EventBasis& before,
                                    const EventBasis& after) {
    const double value = crossed_value(rule, before, after);
    if (value == NONE) return std::nullopt;
    return value;
}

void record_events(const EventBasis& before, const SymbolRow& after, const EventCapture& capture) {
    const EventBasis basis = event_basis(after);
    for (const EventRule& rule : EVENT_RULES) {
        const double value = crossed_value(rule, before, basis);
        if (value != NONE) capture.ring->record(capture.time, after, rule.kind, value);
    }
}

}  // namespace scanner::market
