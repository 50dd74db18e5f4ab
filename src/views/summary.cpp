#include "views/summary.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>

namespace scanner::views {
namespace {

// Adds `entry` to `top`, which holds the first SUMMARY_TOP_N entries of a
// stable largest-first order of everything offered so far. An entry goes
// before the first held one with a smaller key, so among equal keys the one
// offered first stays ahead: the same result as sorting the whole list
// stably and keeping its head, without sorting it.
template <class Entry, class KeyOf>
void offer_top(std::vector<Entry>& top, const Entry& entry, KeyOf key_of) {
    const auto key = key_of(entry);
    const auto place =
        std::find_if(top.begin(), top.end(), [&](const Entry& held) { return key_of(held) < key; });
    if (place == top.end() && top.size() >= SUMMARY_TOP_N) return;
    top.insert(place, entry);
    if (top.size() > SUMMARY_TOP_N) top.pop_back();
}

// The chg values of one sector, summed in the order met.
struct SectorGroup {
    std::string_view sector;
    double sum = 0.0;
    std::size_t count = 0;
};

std::vector<SectorMove> top_sectors(const market::MarketStore& store) {
    boost::unordered_flat_map<std::string_view, std::size_t> group_index;
    std::vector<SectorGroup> groups;  // in the order first met
    for (const auto& [sym, row] : store.rows_by_symbol) {
        if (!row.sector || !row.chg) continue;
        const auto [found, inserted] = group_index.try_emplace(*row.sector, groups.size());
        if (inserted) groups.push_back({*row.sector, 0.0, 0});
        SectorGroup& group = groups[found->second];
        group.sum += *row.chg;
        ++group.count;
    }
    std::vector<SectorMove> moves;
    moves.reserve(groups.size());
    for (const SectorGroup& group : groups) {
        moves.push_back({group.sector, group.sum / static_cast<double>(group.count)});
    }
    std::stable_sort(moves.begin(), moves.end(), [](const SectorMove& a, const SectorMove& b) {
        return std::abs(a.average_chg) > std::abs(b.average_chg);
    });
    if (moves.size() > SUMMARY_TOP_N) moves.resize(SUMMARY_TOP_N);
    return moves;
}

}  // namespace

MarketSummary summarize_market(const market::MarketStore& store) {
    MarketSummary summary;
    for (const auto& [sym, row] : store.rows_by_symbol) {
        const bool priced = row.last > 0.0;
        if (priced) {
            ++summary.symbol_count;
            offer_top(summary.dollar_leaders, DollarLeader{row.sym, row.dvol},
                      [](const DollarLeader& leader) { return leader.dvol; });
        }
        if (row.chg && *row.chg > 0.0) ++summary.gainers;
        if (row.chg && *row.chg < 0.0) ++summary.losers;
        if (row.hodc != 0) {
            ++summary.hod_break_count;
            offer_top(summary.top_hod, HodLeader{row.sym, row.hodc},
                      [](const HodLeader& leader) { return leader.hodc; });
        }
    }
    const std::size_t moved = summary.gainers + summary.losers;
    summary.unchanged = moved > summary.symbol_count ? 0 : summary.symbol_count - moved;
    summary.top_sectors = top_sectors(store);
    return summary;
}

}  // namespace scanner::views
