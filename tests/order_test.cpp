// A tab ordered by any of its columns: the same rows as the tab's own order
// (its rule, the price filter, the search, the row limit), in a stable order
// by the chosen column's key.
#include "views/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "support/market_fixture.hpp"
#include "support/rows.hpp"
#include "views/tabs.hpp"

namespace scanner::views {
namespace {

using market::AhRow;
using market::MarketStore;
using market::SymbolRow;
using market::TabOrder;

constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

// A market with many equal keys (two-decimal prices, small counts), a few
// unpriced rows and a few without rvol, chg or gap.
MarketStore market_store(std::size_t max_rows) {
    std::vector<SymbolRow> rows = fixture::make_symbol_rows(3000, 5);
    for (std::size_t i = 0; i < rows.size(); i += 17) rows[i].last = 0.0;
    for (std::size_t i = 3; i < rows.size(); i += 13) rows[i].rvol.reset();
    for (std::size_t i = 5; i < rows.size(); i += 11) rows[i].chg.reset();
    for (std::size_t i = 7; i < rows.size(); i += 19) rows[i].gap.reset();
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].hodc %= 4;  // many ties
    MarketStore store;
    store.max_rows = max_rows;
    for (SymbolRow& row : test_support::folded(std::move(rows))) store.rows_by_symbol.insert_or_assign(row);
    store.after_hours = test_support::folded(fixture::make_ah_rows(60, 5));
    for (std::size_t i = 0; i < store.after_hours.size(); i += 3) store.after_hours[i].chg = 10.0;  // ties
    return store;
}

// The key each symbol column orders by, as the table shows the column.
using SymbolKey = std::function<double(const SymbolRow&)>;
const std::vector<SymbolKey> SYMBOL_KEYS{
    nullptr,  // Sym: by text
    [](const SymbolRow& r) { return r.last; },
    [](const SymbolRow& r) { return r.chg.value_or(0.0); },
    [](const SymbolRow& r) { return static_cast<double>(r.vol); },
    [](const SymbolRow& r) { return r.rvol.value_or(0.0); },
    [](const SymbolRow& r) { return r.gap.value_or(0.0); },
    [](const SymbolRow& r) { return r.hod; },
    [](const SymbolRow& r) { return static_cast<double>(r.hodc); },
    [](const SymbolRow& r) { return r.dvol; },
    [](const SymbolRow& r) { return static_cast<double>(r.vpm); },
};

// The tab's list under its own order, then stably re-sorted by `column`: what
// a chosen order must give (before the row limit, which the own list has not
// applied yet when the limit is lifted).
std::vector<std::string> expected_symbols(MarketStore store, std::size_t column, bool reversed,
                                          std::size_t max_rows) {
    store.max_rows = UNLIMITED;
    store.view.choices.orders[store.view.tab] = {};
    // The rows the tab keeps, in the store's walk order.
    std::vector<SymbolRow> kept;
    std::unordered_set<std::string> listed;
    for (const SymbolRow& row : tab_rows(store)) listed.insert(row.sym);
    for (const SymbolRow& row : store.rows_by_symbol) {
        if (listed.contains(row.sym)) kept.push_back(row);
    }
    const bool ascending = (column == 1) != reversed;  // text A to Z, numbers largest first
    std::stable_sort(kept.begin(), kept.end(), [&](const SymbolRow& a, const SymbolRow& b) {
        if (column == 1) return ascending ? a.sym < b.sym : b.sym < a.sym;
        const double ka = SYMBOL_KEYS[column - 1](a);
        const double kb = SYMBOL_KEYS[column - 1](b);
        return ascending ? ka < kb : kb < ka;
    });
    std::vector<std::string> syms;
    for (std::size_t i = 0; i < kept.size() && i < max_rows; ++i) syms.push_back(kept[i].sym);
    return syms;
}

std::vector<std::string> shown_symbols(const MarketStore& store) {
    std::vector<std::string> syms;
    for (const SymbolRow& row : tab_rows(store)) syms.push_back(row.sym);
    return syms;
}

struct OrderCase {
    std::size_t tab;
    std::uint8_t column;
    bool reversed;
};

class ChosenOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ChosenOrder, KeepsTheTabsRowsInAStableOrderByTheColumn) {
    const OrderCase& c = GetParam();
    MarketStore store = market_store(40);
    store.view.tab = c.tab;
    store.view.search_text = "ac";  // in many names ("Acme", "Pacific"), few symbols
    store.view.choices.orders[c.tab] = {c.column, c.reversed};
    const std::vector<std::string> shown = shown_symbols(store);
    EXPECT_EQ(shown, expected_symbols(store, c.column, c.reversed, 40));
    EXPECT_EQ(shown.size(), 40u);
    // The window the frame draws, scrolled, is the same list's part.
    const auto window = std::get<RowWindow<SymbolRow>>(tab_window(store, 7, 5));
    ASSERT_EQ(window.rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(window.rows[i]->sym, shown[7 + i]);
}

std::vector<OrderCase> every_symbol_case() {
    std::vector<OrderCase> cases;
    for (std::size_t tab = 0; tab < 8; ++tab) {
        for (std::uint8_t column = 1; column <= 10; ++column) {
            cases.push_back({tab, column, false});
            if (tab == 1 || tab == 7) cases.push_back({tab, column, true});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryTabAndColumn, ChosenOrder, testing::ValuesIn(every_symbol_case()),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return "Tab" + std::to_string(info.param.tab + 1) + "Column" +
                                    std::to_string(info.param.column) +
                                    (info.param.reversed ? "Reversed" : "");
                         });

TEST(ChosenOrders, TheTabsOwnOrderReversedTurnsItsDirectionAround) {
    MarketStore store = market_store(UNLIMITED);
    store.view.tab = 2;  // Losers: most negative first; reversed, least negative first
    std::vector<std::string> own = shown_symbols(store);
    store.view.choices.orders[2] = {0, true};
    const std::vector<std::string> reversed = shown_symbols(store);
    ASSERT_EQ(reversed.size(), own.size());
    const auto& rows = store.rows_by_symbol;
    for (std::size_t i = 1; i < reversed.size(); ++i)
        EXPECT_LE(*rows.at(reversed[i]).chg, *rows.at(reversed[i - 1]).chg) << i;
    EXPECT_GT(*rows.at(reversed.front()).chg, *rows.at(own.front()).chg);
}

TEST(ChosenOrders, TheAfterHoursListByAColumnOrReversed) {
    MarketStore store = market_store(3);  // the row limit is not the list's
    store.view.tab = AFTER_HOURS_TAB;
    const std::vector<AhRow> received = after_hours_rows(store);
    store.view.choices.orders[AFTER_HOURS_TAB] = {0, true};
    const auto window = std::get<RowWindow<AhRow>>(tab_window(store, 0, UNLIMITED));
    ASSERT_EQ(window.rows.size(), received.size());
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(window.rows[i]->sym, received[received.size() - 1 - i].sym);

    store.view.choices.orders[AFTER_HOURS_TAB] = {3, false};  // Chg%, largest first, ties as received
    std::vector<AhRow> expected = received;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const AhRow& a, const AhRow& b) { return a.chg > b.chg; });
    const auto by_chg = std::get<RowWindow<AhRow>>(tab_window(store, 0, UNLIMITED));
    ASSERT_EQ(by_chg.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(by_chg.rows[i]->sym, expected[i].sym) << i;
    // Whichever order the tab has, after_hours_rows is the list as received.
    EXPECT_EQ(after_hours_rows(store), received);
}

TEST(ChosenOrders, NextCyclesThroughTheColumnsAndBackToTheTabsOwn) {
    TabOrder order{0, true};
    std::vector<int> columns;
    for (int i = 0; i < 12; ++i) {
        order = next_order(TAB_SPECS[0], order);
        EXPECT_FALSE(order.reversed);
        columns.push_back(order.column);
    }
    EXPECT_EQ(columns, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}));
    TabOrder after_hours{};
    for (int i = 0; i < 6; ++i) after_hours = next_order(TAB_SPECS[AFTER_HOURS_TAB], after_hours);
    EXPECT_EQ(after_hours.column, 6);
    EXPECT_EQ(next_order(TAB_SPECS[AFTER_HOURS_TAB], after_hours).column, 0);
}

TEST(ChosenOrders, TheMarkNamesTheOrderedColumnAndItsDirection) {
    struct MarkCase {
        std::size_t tab;
        TabOrder order;
        std::optional<std::size_t> column;
        bool ascending;
    };
    for (const MarkCase& c : std::vector<MarkCase>{
             {0, {0, false}, std::nullopt, false},  // the tab's own order as it starts: no mark
             {0, {1, false}, 0, true},              // Sym, A to Z
             {0, {1, true}, 0, false},
             {0, {5, false}, 4, false},            // RVol, largest first
             {0, {0, true}, 3, true},              // Volume's own (Vol) reversed
             {3, {0, true}, 5, true},              // Gaps' own (Gap%) reversed
             {4, {0, true}, std::nullopt, false},  // Active's activity count has no column
             {8, {0, true}, std::nullopt, false},  // the after-hours order received has none
             {8, {4, false}, 3, false},            // after hours by Prev
         }) {
        const auto mark = order_mark(TAB_SPECS[c.tab], c.order);
        ASSERT_EQ(mark.has_value(), c.column.has_value()) << c.tab << " " << int(c.order.column);
        if (!mark) continue;
        EXPECT_EQ(mark->column, *c.column);
        EXPECT_EQ(mark->ascending, c.ascending);
    }
}

TEST(ChosenOrders, EveryTabStartsInItsOwnOrder) {
    const MarketStore store;
    for (std::size_t tab = 0; tab < TAB_COUNT; ++tab) {
        const TabSpec& rules = TAB_SPECS[tab];
        EXPECT_EQ(row_order(rules, store.view.choices.orders[tab]),
                  (RowOrder{rules.sort_key, rules.ascending, rules.by_magnitude}));
    }
}

}  // namespace
}  // namespace scanner::views
