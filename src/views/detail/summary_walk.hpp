// The market summary's per-row work, for the views layer's own walks over the
// rows: summarize_market feeds it every row, and the tab window's walk feeds it
// the same rows on its way, so that a frame passes over the rows once. Inline
// because it runs once per row on each frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "market/row_table.hpp"
#include "market/schema.hpp"
#include "views/summary.hpp"

namespace scanner::views::detail {

// Asks for the numbers a walk reads some rows from now. A frame's walk finds
// the numbers out of cache (the feed and the terminal ran since the last
// frame), and fetching ahead takes about a tenth off the program's CPU at
// 10,000 symbols.
inline constexpr std::size_t PREFETCH_ROWS_AHEAD = 16;
inline void prefetch_numbers(std::span<const market::RowNumbers> numbers, std::size_t i) {
    if (i + PREFETCH_ROWS_AHEAD < numbers.size()) __builtin_prefetch(&numbers[i + PREFETCH_ROWS_AHEAD]);
}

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

    // Adds the rows [first, last) of the table, in order. A walk hands over
    // its rows a block at a time: the counts then live in registers for the
    // whole block instead of being read and written back for every row.
    void add_rows(std::size_t first, std::size_t last) {
        const std::span<const market::RowNumbers> numbers = table_->numbers();
        const std::span<const market::SymbolRow> rows = table_->rows();
        std::size_t gainers = 0;
        std::size_t losers = 0;
        std::size_t priced = 0;
        std::size_t hod_breaks = 0;
        for (std::size_t i = first; i < last; ++i) {
            prefetch_numbers(numbers, i);
            // The entries are made from references to the row itself, not to
            // `i`: a lambda that took `i` by reference would keep the loop's
            // counter in memory.
            const market::RowNumbers& row_numbers = numbers[i];
            const market::SymbolRow& row = rows[i];
            // Counted without branches: whether a chg rises or falls is a coin toss.
            gainers += row_numbers.chg > 0.0;
            losers += row_numbers.chg < 0.0;
            priced += row_numbers.last > 0.0;
            hod_breaks += row_numbers.hodc != 0;
            if (row_numbers.last > 0.0) {
                offer_top(
                    summary_.dollar_leaders, row_numbers.dvol,
                    [](const DollarLeader& leader) { return leader.dvol; },
                    [&row, &row_numbers] {
                        return DollarLeader{row.sym, row_numbers.dvol};
                    });
            }
            if (row_numbers.sector_group != market::NO_SECTOR_GROUP)
                sectors_.add(row_numbers.sector_group, row_numbers.chg);
            if (row_numbers.hodc != 0) {
                offer_top(
                    summary_.top_hod, row_numbers.hodc, [](const HodLeader& leader) { return leader.hodc; },
                    [&row, &row_numbers] {
                        return HodLeader{row.sym, row_numbers.hodc};
                    });
            }
        }
        summary_.gainers += gainers;
        summary_.losers += losers;
        summary_.symbol_count += priced;
        summary_.hod_break_count += hod_breaks;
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
