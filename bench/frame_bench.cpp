// The work a frame does with the store's lock held: header summary, the current
// tab's rows (filter, order, cut) and the visible table cells, composed into a
// 160x50 buffer. To compare with an earlier commit, run both side by side
// with scripts/bench_commits.sh.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "market/store.hpp"
#include "support/market_fixture.hpp"
#include "support/rows.hpp"
#include "tui/buffer.hpp"
#include "tui/diff.hpp"
#include "tui/modes.hpp"
#include "ui/frame.hpp"
#include "ui/keys.hpp"
#include "views/summary.hpp"
#include "views/tabs.hpp"

namespace {

using scanner::market::MarketStore;
using scanner::market::SymbolRow;

constexpr std::uint16_t SCREEN_WIDTH = 160;
constexpr std::uint16_t SCREEN_HEIGHT = 50;

// Rows as message application leaves them: names folded for the search.
MarketStore store_of(std::vector<SymbolRow> rows, std::size_t ah_rows) {
    MarketStore store;
    store.max_rows = 50;
    store.connected = true;
    for (auto& row : scanner::test_support::folded(std::move(rows)))
        store.rows_by_symbol.insert_or_assign(std::move(row));
    store.after_hours = scanner::test_support::folded(scanner::fixture::make_ah_rows(ah_rows));
    return store;
}

// One store per size, built once for all the cases that use it.
MarketStore& shared_store(std::size_t symbols) {
    static std::map<std::size_t, MarketStore> stores;
    auto found = stores.find(symbols);
    if (found == stores.end()) {
        found = stores.emplace(symbols, store_of(scanner::fixture::make_symbol_rows(symbols), 200)).first;
    }
    return found->second;
}

constexpr const char* SEARCH = "zürich";

// Arguments: symbols, tab, searching (0/1).
void compose_frame(benchmark::State& state) {
    MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    store.view.tab = static_cast<std::size_t>(state.range(1));
    store.view.search_text = state.range(2) == 1 ? SEARCH : "";
    store.view.scroll = 0;
    scanner::tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        scanner::ui::compose_frame(store, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(std::string(scanner::views::TAB_SPECS[store.view.tab].title) +
                   (state.range(2) == 1 ? " searching" : ""));
}
BENCHMARK(compose_frame)
    ->ArgNames({"symbols", "tab", "search"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The store with a full ring of market events, as after a while of trading:
// updates that each give a few rows a new high of day.
MarketStore& store_with_events(std::size_t symbols) {
    MarketStore& store = shared_store(symbols);
    if (store.events.size() == scanner::market::EVENT_RING_CAPACITY) return store;
    std::vector<SymbolRow> rows;
    for (std::size_t i = 0; i < scanner::market::EVENT_RING_CAPACITY; ++i) {
        SymbolRow row = store.rows_by_symbol.rows()[(i * 7919) % symbols];
        ++row.hodc;
        rows.push_back(std::move(row));
    }
    for (auto& row : rows) {
        std::vector<SymbolRow> one{std::move(row)};
        scanner::market::apply_decoded(store, scanner::market::Update{std::move(one)});
    }
    return store;
}

// What the user may ask for beyond the tabs. Arguments: symbols, tab, pane
// (0 closed, 1 the alerts pane open), order (0 the tab's own, else that
// table column as the order: 2 Last, read from the rows' numbers; 5 RVol,
// read from the rows themselves).
void compose_frame_choices(benchmark::State& state) {
    MarketStore& store = store_with_events(static_cast<std::size_t>(state.range(0)));
    store.view.tab = static_cast<std::size_t>(state.range(1));
    store.view.search_text.clear();
    store.view.scroll = 0;
    store.view.choices.alerts_shown = state.range(2) == 1;
    auto& order = store.view.choices.orders[store.view.tab];
    // The after-hours tab has six columns: its fifth is Vol.
    const auto column = static_cast<std::uint8_t>(state.range(3));
    order = {static_cast<std::uint8_t>(store.view.tab == 8 && column > 4 ? 5 : column), false};
    scanner::tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        scanner::ui::compose_frame(store, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    store.view.choices = {};
    state.SetLabel(std::string(scanner::views::TAB_SPECS[store.view.tab].title) +
                   (state.range(2) == 1 ? " pane" : "") + (column != 0 ? " ordered" : ""));
}
BENCHMARK(compose_frame_choices)
    ->ArgNames({"symbols", "tab", "pane", "order"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}, {0, 2, 5}})
    ->Unit(benchmark::kMicrosecond);

// Scrolled deep into the All tab: the selection must order every row up to
// the window's end.
void compose_frame_scrolled(benchmark::State& state) {
    MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    store.view.tab = static_cast<std::size_t>(scanner::views::ScannerTab::Volume);
    store.view.search_text.clear();
    store.view.scroll = 45;
    scanner::tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        scanner::ui::compose_frame(store, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    store.view.scroll = 0;
}
BENCHMARK(compose_frame_scrolled)->ArgNames({"symbols"})->Arg(100'000)->Unit(benchmark::kMicrosecond);

// A hostile feed: 15,000 rows whose names are 10,000 characters long, and a
// search that matches none of them, so every name is searched.
void compose_frame_long_names(benchmark::State& state) {
    static MarketStore store = [] {
        std::vector<SymbolRow> rows = scanner::fixture::make_symbol_rows(15'000);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].name = std::string(9'990, "abcdefghij"[i % 10]) + *rows[i].name;
            rows[i].name->resize(10'000, 'x');
        }
        return store_of(std::move(rows), 0);
    }();
    store.view.tab = 0;
    store.view.search_text = "qqq";
    scanner::tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        scanner::ui::compose_frame(store, buffer);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(compose_frame_long_names)->Unit(benchmark::kMicrosecond);

// Bytes a frame sends to the terminal (the diff plus the cursor hiding every
// frame ends with) when nothing changed, and when one visible price changed.
void frame_output_bytes(benchmark::State& state) {
    const bool change_price = state.range(0) == 1;
    MarketStore store = store_of(scanner::fixture::make_symbol_rows(10'000), 200);
    scanner::tui::Buffer previous(SCREEN_WIDTH, SCREEN_HEIGHT);
    scanner::tui::Buffer next(SCREEN_WIDTH, SCREEN_HEIGHT);
    scanner::ui::compose_frame(store, previous);
    if (change_price) {
        const std::string top = scanner::views::tab_rows(store).front().sym;
        SymbolRow moved = store.rows_by_symbol.at(top);
        moved.last += 0.01;
        store.rows_by_symbol.insert_or_assign(std::move(moved));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        scanner::ui::compose_frame(store, next);
        bytes = scanner::tui::frame_diff(previous, next).size() + scanner::tui::sequences::hide_cursor.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(change_price ? "one price changed" : "idle");
}
BENCHMARK(frame_output_bytes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void tab_window_only(benchmark::State& state) {
    MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    store.view.tab = static_cast<std::size_t>(state.range(1));
    store.view.search_text.clear();
    for (auto _ : state) benchmark::DoNotOptimize(scanner::views::tab_window(store, 0, 38));
}
BENCHMARK(tab_window_only)->ArgsProduct({{10'000, 100'000}, {0, 7}})->Unit(benchmark::kMicrosecond);

void summary_only(benchmark::State& state) {
    const MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(scanner::views::summarize_market(store));
}
BENCHMARK(summary_only)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// A key that scrolls down counts the tab's rows under the lock.
void page_down_key(benchmark::State& state) {
    MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    store.view.tab = 0;
    store.view.search_text.clear();
    const scanner::tui::KeyEvent page_down{.code = scanner::tui::KeyCode::PageDown};
    for (auto _ : state) {
        store.view.scroll = 0;
        benchmark::DoNotOptimize(scanner::ui::handle_key(page_down, store, 38));
    }
    store.view.scroll = 0;
}
BENCHMARK(page_down_key)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
