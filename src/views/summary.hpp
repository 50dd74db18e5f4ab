// The header's market summary: breadth, leading sectors, dollar-volume leaders
// and high-of-day breaks, computed afresh from every symbol row held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "market/store.hpp"

namespace scanner::views {

// Most entries in each of the three lists.
inline constexpr std::size_t SUMMARY_TOP_N = 3;

// One sector and the average chg of its rows.
struct SectorMove {
    std::string_view sector;  // borrowed from the store
    double average_chg = 0.0;
};

// One symbol and its dollar volume.
struct DollarLeader {
    std::string_view sym;  // borrowed from the store
    double dvol = 0.0;
};

// One symbol and its count of new highs of day.
struct HodLeader {
    std::string_view sym;  // borrowed from the store
    std::uint32_t hodc = 0;
};

// The summary of one frame. The texts point into the store: use it only while
// the lock is held and the store unchanged.
struct MarketSummary {
    std::size_t symbol_count = 0;              // rows whose last is above 0.0
    std::size_t gainers = 0;                   // rows whose chg is above 0.0 (any last)
    std::size_t losers = 0;                    // rows whose chg is below 0.0 (any last)
    std::size_t unchanged = 0;                 // symbol_count less gainers and losers, at least 0
    std::vector<SectorMove> top_sectors;       // largest absolute average chg first
    std::vector<DollarLeader> dollar_leaders;  // priced rows, largest dvol first
    std::size_t hod_break_count = 0;           // rows whose hodc is not 0
    std::vector<HodLeader> top_hod;            // those rows, largest hodc first
};

// Summarises rows_by_symbol; call with the store's lock held. Sector averages
// add their chg values in the order met. Each list keeps the first
// SUMMARY_TOP_N entries of a stable descending order over the map's walk, so
// equal keys come in the map's (undefined) order.
MarketSummary summarize_market(const market::MarketStore& store);

}  // namespace scanner::views
