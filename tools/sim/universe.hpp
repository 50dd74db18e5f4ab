// A deterministic synthetic market for the feed simulator, tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "market/schema.hpp"

namespace scanner::sim {

// The largest universe the generator makes (tickers stay unique well below
// the 5-letter space).
inline constexpr std::size_t MAX_UNIVERSE = 1'000'000;

// A seeded universe of symbols whose rows evolve plausibly: prices walk,
// volume, dollar volume and activity only grow, the high of day and its count
// follow the price. The same size and seed give the same rows and the same
// sequence of changes on every run of the same build.
class Universe {
public:
    // symbols is clamped to MAX_UNIVERSE. hostile_text puts terminal control
    // sequences into a few names, to exercise a client's sanitising.
    Universe(std::size_t symbols, std::uint64_t seed, bool hostile_text = false);

    // The current row of every symbol, in a fixed order.
    const std::vector<market::SymbolRow>& rows() const { return rows_; }

    // Moves count randomly chosen symbols on by one trade each and returns their
    // new rows, in the order changed (a symbol may appear more than once).
    std::vector<market::SymbolRow> advance(std::size_t count);

    // The after-hours gainers list: up to count priced symbols with an
    // after-hours move, the largest gain first.
    std::vector<market::AhRow> after_hours(std::size_t count);

private:
    // Per-symbol state the rows are derived from.
    struct Quote {
        double prev_close = 0.0;  // yesterday's close, the base of chg and gap
        double volatility = 0.0;  // typical relative move per trade
        double avg_volume = 0.0;  // average daily volume, the base of rvol
        double trade_size = 0.0;  // typical shares per trade
    };

    void trade(std::size_t index);

    std::mt19937_64 random_;
    std::vector<market::SymbolRow> rows_;
    std::vector<Quote> quotes_;
    std::int64_t minutes_open_ = 30;  // trading minutes so far, the base of vpm
    std::uint64_t trades_ = 0;
};

}  // namespace scanner::sim
