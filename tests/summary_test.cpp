/*
 * Checks summarize_market on stores filled directly, without messages or locks. Small hand-made
 * stores fix the counting rules, which rows may enter each list and the cut to three entries. Two
 * tests with random rows then build the expected lists in a plain way, by walking the same store
 * and sorting stably, and compare them with the summary. Both use fixed seeds, so a failing round
 * can be repeated.
 */
#include "views/summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/rows.hpp"

namespace scanner::views {
namespace {

using market::MarketStore;
using market::SymbolRow;
using test_support::symbol_row;

// A row whose symbol is already present is replaced, which the sector test further down uses to
// move rows between sectors.
void put(MarketStore& store, const SymbolRow& row) { store.rows_by_symbol.insert_or_assign(row); }

TEST(Summary, EmptyStoreHasZeroCountsAndEmptyLists) {
    const MarketSummary summary = summarize_market(MarketStore{});
    EXPECT_EQ(summary.symbol_count, 0u);
    EXPECT_EQ(summary.gainers, 0u);
    EXPECT_EQ(summary.losers, 0u);
    EXPECT_EQ(summary.unchanged, 0u);
    EXPECT_EQ(summary.hod_break_count, 0u);
    EXPECT_TRUE(summary.top_sectors.empty());
    EXPECT_TRUE(summary.dollar_leaders.empty());
    EXPECT_TRUE(summary.top_hod.empty());
}

TEST(Summary, UnpricedRowStillCountsAsGainer) {
    MarketStore store;
    // A last of 0.0 keeps this row out of symbol_count, which is therefore 3 for four rows, but
    // its positive chg still counts as a gainer. The expected unchanged fits the subtraction 3 - 1
    // - 1 = 1.
    put(store, symbol_row({.sym = "UNPRICED", .last = 0.0, .chg = 5.0}));
    put(store, symbol_row({.sym = "FLAT", .last = 3.0}));
    put(store, symbol_row({.sym = "ZERO", .last = 3.0, .chg = 0.0}));
    put(store, symbol_row({.sym = "DOWN", .last = 3.0, .chg = -1.0}));
    const MarketSummary summary = summarize_market(store);
    EXPECT_EQ(summary.symbol_count, 3u);
    EXPECT_EQ(summary.gainers, 1u);
    EXPECT_EQ(summary.losers, 1u);
    EXPECT_EQ(summary.unchanged, 1u);
}

TEST(Summary, UnchangedNeverGoesBelowZero) {
    MarketStore store;
    // Ten priced rows: six rise and four fall.
    for (int i = 0; i < 10; ++i)
        put(store, symbol_row({.sym = "P" + std::to_string(i), .last = 1.0, .chg = i < 6 ? 1.0 : -1.0}));
    // Two more rows fall but have no price, so losers becomes 4 + 2 = 6 while symbol_count stays
    // 10. Subtracting gives 10 - 6 - 6 = -2, and the summary must show 0, not a negative or
    // wrapped number.
    for (int i = 0; i < 2; ++i)
        put(store, symbol_row({.sym = "U" + std::to_string(i), .last = 0.0, .chg = -1.0}));
    const MarketSummary summary = summarize_market(store);
    EXPECT_EQ(summary.symbol_count, 10u);
    EXPECT_EQ(summary.gainers, 6u);
    EXPECT_EQ(summary.losers, 6u);
    EXPECT_EQ(summary.unchanged, 0u);
}

TEST(Summary, SectorsRankByAbsoluteAverage) {
    MarketStore store;
    auto sector_row = [&](std::string sym, std::string sector, std::optional<double> chg) {
        // any last counts
        put(store, symbol_row({.sym = std::move(sym), .last = 0.0, .chg = chg, .sector = std::move(sector)}));
    };
    // Energy averages (-2 - 4) / 2 = -3 and Tech (1 + 3) / 2 = 2. Ranking by size without sign
    // puts Energy first, while the reported average keeps its sign.
    sector_row("A1", "Energy", -2.0);
    sector_row("A2", "Energy", -4.0);
    sector_row("B1", "Tech", 1.0);
    sector_row("B2", "Tech", 3.0);
    // An average of 0 is a valid entry, but it ranks fourth here and is cut off.
    sector_row("C1", "Flat", 0.0);
    sector_row("D1", "tech", 0.5);                // a different sector: case-sensitive
    sector_row("E1", "Utilities", std::nullopt);  // no chg: no entry
    // With a chg of 50 this row would lead the list if rows without a sector formed a group of
    // their own.
    SymbolRow no_sector = symbol_row({.sym = "F1", .last = 1.0, .chg = 50.0});
    put(store, no_sector);
    const MarketSummary summary = summarize_market(store);
    ASSERT_EQ(summary.top_sectors.size(), 3u);
    EXPECT_EQ(summary.top_sectors[0].sector, "Energy");
    EXPECT_DOUBLE_EQ(summary.top_sectors[0].average_chg, -3.0);
    EXPECT_EQ(summary.top_sectors[1].sector, "Tech");
    EXPECT_DOUBLE_EQ(summary.top_sectors[1].average_chg, 2.0);
    EXPECT_EQ(summary.top_sectors[2].sector, "tech");
}

TEST(Summary, SectorsWithoutChgGiveNoEntry) {
    MarketStore store;
    put(store, symbol_row({.sym = "A", .last = 1.0, .sector = "Energy"}));
    EXPECT_TRUE(summarize_market(store).top_sectors.empty());
}

// Past a few dozen sectors the grouping switches to a hash index; the groups
// and their averages must stay the same.
TEST(Summary, ManySectorsGroupExactly) {
    MarketStore store;
    for (int sector = 0; sector < 60; ++sector) {
        for (int member = 0; member < 3; ++member) {
            // The three members get base, base + 1 and base + 2, so a sector averages its base
            // plus one: sector 49 has 49, 50 and 51, which gives 50. Sectors 50 to 59 wrap round
            // to bases 0 to 9, far from the top three, so no tie can affect the expected order.
            put(store, symbol_row({.sym = "S" + std::to_string(sector) + "_" + std::to_string(member),
                                   .last = 1.0,
                                   .chg = static_cast<double>(sector % 50) + member,
                                   .sector = "Sector number " + std::to_string(sector)}));
        }
    }
    const MarketSummary summary = summarize_market(store);
    ASSERT_EQ(summary.top_sectors.size(), 3u);
    // Sectors 49 and 48 average 50 and 49; 47 averages 48.
    EXPECT_EQ(summary.top_sectors[0].sector, "Sector number 49");
    EXPECT_DOUBLE_EQ(summary.top_sectors[0].average_chg, 50.0);
    EXPECT_EQ(summary.top_sectors[1].sector, "Sector number 48");
    EXPECT_EQ(summary.top_sectors[2].sector, "Sector number 47");
    EXPECT_DOUBLE_EQ(summary.top_sectors[2].average_chg, 48.0);
}

TEST(Summary, DollarLeadersArePricedRowsLargestFirst) {
    MarketStore store;
    auto dollar_row = [&](std::string sym, double last, double dvol) {
        put(store, symbol_row({.sym = std::move(sym), .last = last, .dvol = dvol}));
    };
    // Its dvol is by far the largest, so it would come first if the price were not checked.
    dollar_row("BIG", 0.0, 1e12);  // unpriced: left out
    dollar_row("A", 1.0, 5e6);
    dollar_row("B", 1.0, 9e6);
    // Priced and valid, but fourth by dvol, so it shows the cut to three.
    dollar_row("C", 1.0, 1e3);
    dollar_row("D", 1.0, 7e6);
    const MarketSummary summary = summarize_market(store);
    ASSERT_EQ(summary.dollar_leaders.size(), 3u);
    EXPECT_EQ(summary.dollar_leaders[0].sym, "B");
    EXPECT_EQ(summary.dollar_leaders[1].sym, "D");
    EXPECT_EQ(summary.dollar_leaders[2].sym, "A");
}

TEST(Summary, HodBreaksCountAnyLastAndRankByCount) {
    MarketStore store;
    auto hod_row = [&](std::string sym, double last, std::uint32_t hodc) {
        put(store, symbol_row({.sym = std::move(sym), .last = last, .hodc = hodc}));
    };
    // A row without a price takes part here, unlike in the dollar list.
    hod_row("A", 0.0, 2);
    hod_row("B", 1.0, 7);
    hod_row("C", 1.0, 0);
    const MarketSummary summary = summarize_market(store);
    // Counts the rows with a nonzero hodc, which are A and B, and not the sum of their counts,
    // which would be 9.
    EXPECT_EQ(summary.hod_break_count, 2u);
    ASSERT_EQ(summary.top_hod.size(), 2u);
    EXPECT_EQ(summary.top_hod[0].sym, "B");
    EXPECT_EQ(summary.top_hod[0].hodc, 7u);
    EXPECT_EQ(summary.top_hod[1].sym, "A");
}

// The leader lists must equal a whole stable sort of the map's walk, cut to
// three, also when many keys are equal.
TEST(Summary, LeaderListsEqualAStableSortOfTheWalk) {
    // A fixed seed gives the same stores on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        MarketStore store;
        const int rows = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < rows; ++i) {
            // About one row in four has no price, so the price filter and the ranking are tested
            // together.
            SymbolRow row =
                symbol_row({.sym = "S" + std::to_string(i), .last = random() % 4 == 0 ? 0.0 : 1.0});
            // Only five values of dvol and four of hodc are possible for up to 40 rows, so ties
            // are common and the order among equal rows is really tested.
            row.dvol = static_cast<double>(random() % 5);
            row.hodc = static_cast<std::uint32_t>(random() % 4);
            put(store, row);
        }
        std::vector<DollarLeader> leaders;
        std::vector<HodLeader> hods;
        // Equal rows keep the order of this walk, so the expected lists must come from the same
        // store that is summarized, with no change to it in between.
        for (const SymbolRow& row : store.rows_by_symbol) {
            if (row.last > 0.0) leaders.push_back({row.sym, row.dvol});
            if (row.hodc != 0) hods.push_back({row.sym, row.hodc});
        }
        // The strict comparison matters: with >= equal rows would each sort before the other,
        // which std::stable_sort does not allow.
        std::stable_sort(leaders.begin(), leaders.end(), [](auto& a, auto& b) { return a.dvol > b.dvol; });
        std::stable_sort(hods.begin(), hods.end(), [](auto& a, auto& b) { return a.hodc > b.hodc; });
        // The minimum keeps resize from padding a short list with empty entries.
        leaders.resize(std::min<std::size_t>(leaders.size(), 3));
        hods.resize(std::min<std::size_t>(hods.size(), 3));

        const MarketSummary summary = summarize_market(store);
        // Stops the test on a length mismatch, because the loop below indexes the summary's list
        // by the expected length.
        ASSERT_EQ(summary.dollar_leaders.size(), leaders.size());
        for (std::size_t i = 0; i < leaders.size(); ++i)
            EXPECT_EQ(summary.dollar_leaders[i].sym, leaders[i].sym);
        ASSERT_EQ(summary.top_hod.size(), hods.size());
        for (std::size_t i = 0; i < hods.size(); ++i) EXPECT_EQ(summary.top_hod[i].sym, hods[i].sym);
    }
}

// Sectors grouped through the numbers the row table gives them must equal a
// grouping by the whole text: texts sharing long prefixes, from a few to many
// sectors, and rows that later move to another sector or lose their chg, so
// that numbers are let go and given to other sectors.
TEST(Summary, SectorGroupsEqualAGroupingByText) {
    std::mt19937 random(31);
    // Ten entries here and 70 added below make 80, and the first stands for a row without a
    // sector. The accented name is split into two literals because a hex escape takes in all hex
    // digits after it, so the c of the second part would otherwise be read as part of \xA9.
    std::vector<std::optional<std::string>> pool{std::nullopt,
                                                 "Energy",
                                                 "Consumer Cyclical",
                                                 "Consumer Defensive",
                                                 "Financial Services Group",
                                                 "Financial Services Group2",
                                                 "Communication Services and Media",
                                                 "Communication Services and Telecom",
                                                 "T\xC3\xA9l\xC3\xA9"
                                                 "communications",
                                                 ""};
    for (int extra = 0; extra < 70; ++extra) pool.push_back("Sector " + std::to_string(extra));
    for (int round = 0; round < 60; ++round) {
        // Rounds cycle through 3, 10, 40 and 80 choices taken from the front of the pool, so both
        // few and many sectors are covered.
        const std::size_t kinds = std::vector<std::size_t>{3, 10, 40, 80}[round % 4];
        std::vector<SymbolRow> rows;
        const int count = 1 + static_cast<int>(random() % 300);
        for (int i = 0; i < count; ++i) {
            SymbolRow row = symbol_row({.sym = "S" + std::to_string(i), .last = 1.0});
            // Gives quarter steps from -5.0 to 5.0, which a double holds exactly, so the sums
            // carry no rounding error. The cast to int comes before the subtraction because the
            // generator's result is unsigned and would wrap below zero. One row in six, on
            // average, gets no chg.
            if (random() % 6 != 0) row.chg = static_cast<double>(static_cast<int>(random() % 41) - 20) / 4.0;
            row.sector = pool[random() % std::min(kinds, pool.size())];
            rows.push_back(std::move(row));
        }
        MarketStore store;
        for (const SymbolRow& row : rows) put(store, row);
        for (int moved = static_cast<int>(random() % 100); moved > 0; --moved) {
            // Starts from a copy of the row as first generated, so the symbol is already in the
            // store and put replaces that row. The new sector comes from the whole pool, even in
            // rounds that began with three choices.
            SymbolRow row = rows[random() % rows.size()];
            row.sector = pool[random() % pool.size()];
            if (random() % 4 == 0) row.chg.reset();
            put(store, row);
        }

        // Groups in the order first met, summed in walk order.
        std::vector<std::string> order;
        std::map<std::string, std::pair<double, std::size_t>> sums;
        for (const SymbolRow& row : store.rows_by_symbol) {
            if (!row.chg || !row.sector) continue;
            // Leaves an existing entry alone and reports whether a new one was made, so a sector
            // enters the order list once, at its first row.
            auto [entry, added] = sums.try_emplace(*row.sector, 0.0, 0);
            if (added) order.push_back(*row.sector);
            entry->second.first += *row.chg;
            ++entry->second.second;
        }
        std::vector<SectorMove> expected;
        for (const std::string& sector : order) {
            // The count is at least 1, since a sector is listed only when a row with a chg was
            // added to it.
            expected.push_back({sector, sums[sector].first / static_cast<double>(sums[sector].second)});
        }
        // Sectors averaging 2.0 and -2.0 compare as equal here, so the stable sort leaves them in
        // the order they were first met.
        std::stable_sort(expected.begin(), expected.end(), [](const SectorMove& a, const SectorMove& b) {
            return std::abs(a.average_chg) > std::abs(b.average_chg);
        });
        expected.resize(std::min<std::size_t>(expected.size(), SUMMARY_TOP_N));

        const MarketSummary summary = summarize_market(store);
        ASSERT_EQ(summary.top_sectors.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(summary.top_sectors[i].sector, expected[i].sector) << "round " << round;
            // Compares for exact equality, not within a tolerance: the quarter-step sums are exact
            // and the same sum divided by the same count gives the same double.
            EXPECT_EQ(summary.top_sectors[i].average_chg, expected[i].average_chg) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace scanner::views
