// The work a frame does with the store's lock held: header summary, the current
// tab's rows (filter, sort, cut) and the visible table cells, composed into a
// 160x50 buffer.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <utility>

#include "market/store.hpp"
#include "market_fixture.hpp"
#include "tui/buffer.hpp"
#include "tui/diff.hpp"
#include "tui/modes.hpp"
#include "ui/frame.hpp"
#include "ui/keys.hpp"
#include "views/summary.hpp"
#include "views/tabs.hpp"

namespace {

using scanner::market::MarketStore;

MarketStore make_store(std::size_t symbols, std::size_t tab) {
    MarketStore store;
    store.max_rows = 50;
    store.connected = true;
    store.view.tab = tab;
    for (auto& row : scanner::fixture::make_symbol_rows(symbols)) {
        std::string key = row.sym;
        store.rows_by_symbol.emplace(std::move(key), std::move(row));
    }
    store.after_hours = scanner::fixture::make_ah_rows(200);
    return store;
}

void compose_frame(benchmark::State& state) {
    const MarketStore store =
        make_store(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    tui::Buffer buffer(160, 50);
    for (auto _ : state) {
        scanner::ui::compose_frame(store, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(state.range(1) == 0 ? "Volume" : state.range(1) == 7 ? "All" : "tab");
}
BENCHMARK(compose_frame)->ArgsProduct({{1'000, 10'000, 100'000}, {0, 7}})->Unit(benchmark::kMicrosecond);

// Bytes a frame sends to the terminal (the diff plus the cursor hiding every
// frame ends with) when nothing changed, and when one visible price changed.
void frame_output_bytes(benchmark::State& state) {
    const bool change_price = state.range(0) == 1;
    MarketStore store = make_store(10'000, 0);
    tui::Buffer previous(160, 50);
    tui::Buffer next(160, 50);
    scanner::ui::compose_frame(store, previous);
    if (change_price) {
        const std::string top = scanner::views::tab_rows(store).front().sym;
        store.rows_by_symbol.find(top)->second.last += 0.01;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        scanner::ui::compose_frame(store, next);
        bytes = tui::frame_diff(previous, next).size() + tui::sequences::hide_cursor.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(change_price ? "one price changed" : "idle");
}
BENCHMARK(frame_output_bytes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A search typed in lower case that matches few symbols: every name that the
// symbol does not match is upper-cased.
void compose_frame_searching(benchmark::State& state) {
    MarketStore store = make_store(static_cast<std::size_t>(state.range(0)), 0);
    store.view.search_text = "zürich";
    tui::Buffer buffer(160, 50);
    for (auto _ : state) {
        scanner::ui::compose_frame(store, buffer);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(compose_frame_searching)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void tab_rows_only(benchmark::State& state) {
    const MarketStore store =
        make_store(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(scanner::views::select_tab_rows(store));
}
BENCHMARK(tab_rows_only)->ArgsProduct({{10'000}, {0, 7}})->Unit(benchmark::kMicrosecond);

void summary_only(benchmark::State& state) {
    const MarketStore store = make_store(static_cast<std::size_t>(state.range(0)), 0);
    for (auto _ : state) benchmark::DoNotOptimize(scanner::views::summarize_market(store));
}
BENCHMARK(summary_only)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A key that scrolls down counts the tab's rows under the lock.
void page_down_key(benchmark::State& state) {
    MarketStore store = make_store(static_cast<std::size_t>(state.range(0)), 0);
    const tui::KeyEvent page_down{.code = tui::KeyCode::PageDown};
    for (auto _ : state) {
        store.view.scroll = 0;
        benchmark::DoNotOptimize(scanner::ui::handle_key(page_down, store, 38));
    }
}
BENCHMARK(page_down_key)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
