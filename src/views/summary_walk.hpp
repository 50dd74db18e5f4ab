// The market summary's per-row work, for the views layer's own walks over the
// rows: summarize_market feeds it every row, and the tab window's walk feeds it
// the same rows on its way, so that a frame passes over the rows once. Inline
// because it runs once per row on each frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "market/row_table.hpp"
#include "market/schema.hpp"
#include "views/summary.hpp"

namespace scanner::views::detail {

// offer_top's insertion, kept apart so that offer_top's quick rejection is
// small enough to be inlined into the walk (a third of a summary-only frame).
template <class Entry, class Key, class KeyOf, class Make>
void insert_top(std::vector<Entry>& top, Key key, KeyOf key_of, Make make) {
    const auto place =
        std::find_if(top.begin(), top.end(), [&](const Entry& held) { return key_of(held) < key; });
    top.insert(place, make());
    if (top.size() > SUMMARY_TOP_N) top.pop_back();
}

// Adds an entry with key `key` to `top`, which holds the first SUMMARY_TOP_N
// entries of a stable largest-first order of everything offered so far. An
// entry goes before the first held one with a smaller key, so among equal keys
// the one offered first stays ahead: the same result as sorting the whole list
// stably and keeping its head, without sorting it. The entry is made by `make`
// only once it is kept, so that the common case reads the key alone and not
// the symbol text further along the row.
template <class Entry, class Key, class KeyOf, class Make>
void offer_top(std::vector<Entry>& top, Key key, KeyOf key_of, Make make) {
    if (top.size() >= SUMMARY_TOP_N && !(key_of(top.back()) < key)) return;  // the common case
    insert_top(top, key, key_of, make);
}

// The chg values of each sector group (market::RowNumbers::sector_group),
// summed in the order met, and the groups in the order first met.
class SectorSums {
public:
    explicit SectorSums(std::size_t group_bound) : sums_(group_bound) {}

    void add(std::uint32_t group, double chg) {
        Sum& sum = sums_[group];
        if (sum.count++ == 0) met_.push_back(group);
        sum.total += chg;
    }

    template <class Visit>
    void for_each_met(Visit&& visit) const {
        for (const std::uint32_t group : met_)
            visit(group, sums_[group].total / static_cast<double>(sums_[group].count));
    }
    std::size_t met_count() const { return met_.size(); }

private:
    struct Sum {
        double total = 0.0;
        std::size_t count = 0;
    };
    std::vector<Sum> sums_;
    std::vector<std::uint32_t> met_;
};

// The summary of the rows of one table offered so far, in the order offered.
class SummaryWalk {
public:
    explicit SummaryWalk(const market::RowTable& table)
        : table_(&table), sectors_(table.sector_group_bound()) {}

    void add(const market::RowNumbers& numbers, const market::SymbolRow& row) {
        // Counted without branches: whether a chg rises or falls is a coin toss.
        summary_.gainers += numbers.chg > 0.0;
        summary_.losers += numbers.chg < 0.0;
        if (numbers.last > 0.0) {
            ++summary_.symbol_count;
            offer_top(
                summary_.dollar_leaders, numbers.dvol, [](const DollarLeader& leader) { return leader.dvol; },
                [&row, &numbers] {
                    return DollarLeader{row.sym, numbers.dvol};
                });
        }
        if (numbers.sector_group != market::NO_SECTOR_GROUP) sectors_.add(numbers.sector_group, numbers.chg);
        if (numbers.hodc != 0) {
            ++summary_.hod_break_count;
            offer_top(
                summary_.top_hod, numbers.hodc, [](const HodLeader& leader) { return leader.hodc; },
                [&row, &numbers] {
                    return HodLeader{row.sym, numbers.hodc};
                });
        }
    }

    MarketSummary finish() {
        const std::size_t moved = summary_.gainers + summary_.losers;
        summary_.unchanged = moved > summary_.symbol_count ? 0 : summary_.symbol_count - moved;
        summary_.top_sectors = top_sectors();
        return std::move(summary_);
    }

private:
    std::vector<SectorMove> top_sectors() const {
        std::vector<SectorMove> moves;
        moves.reserve(sectors_.met_count());
        sectors_.for_each_met([&](std::uint32_t group, double average) {
            moves.push_back({table_->sector_text(group), average});
        });
        std::stable_sort(moves.begin(), moves.end(), [](const SectorMove& a, const SectorMove& b) {
            return std::abs(a.average_chg) > std::abs(b.average_chg);
        });
        if (moves.size() > SUMMARY_TOP_N) moves.resize(SUMMARY_TOP_N);
        return moves;
    }

    const market::RowTable* table_;
    MarketSummary summary_;
    SectorSums sectors_;
};

}  // namespace scanner::views::detail
