#include "market/events.hpp"

#include <string_view>

#include "market/detail/reused_text.hpp"

namespace scanner::market {
namespace {

// The furthest of `levels` (ascending, above zero) that `after` reaches from
// below it: before < L <= after.
std::optional<double> furthest_above(std::span<const double> levels, double before, double after) {
    for (std::size_t i = levels.size(); i-- > 0;) {
        if (before < levels[i] && after >= levels[i]) return levels[i];
    }
    return std::nullopt;
}

std::optional<double> crossed(std::span<const double> levels, bool mirrored, double before, double after) {
    if (auto up = furthest_above(levels, before, after)) return up;
    if (!mirrored) return std::nullopt;
    if (auto down = furthest_above(levels, -before, -after)) return -*down;
    return std::nullopt;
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

std::optional<double> crossed_level(const EventSpec& spec, const EventBasis& before,
                                    const EventBasis& after) {
    switch (spec.kind) {
        case EventKind::NewHigh:
            if (after.hodc > before.hodc) return static_cast<double>(after.hodc);
            return std::nullopt;
        case EventKind::Change:
            return crossed(spec.levels, spec.mirrored, before.chg, after.chg);
        case EventKind::RelVolume:
            return crossed(spec.levels, spec.mirrored, before.rvol, after.rvol);
    }
    return std::nullopt;
}

void record_events(const EventBasis& before, const SymbolRow& after, const EventCapture& capture) {
    const EventBasis basis = event_basis(after);
    for (const EventSpec& spec : EVENT_SPECS) {
        if (const auto level = crossed_level(spec, before, basis))
            capture.ring->record(capture.time, after, spec.kind, *level);
    }
}

}  // namespace scanner::market
