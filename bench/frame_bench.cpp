// The work a frame does with the store's lock held: header summary, the current
// tab's rows (filter, order, cut) and the visible table cells, composed into a
// 160x50 buffer. Cases marked "old" compose the same screen with the lists
// built as the program built them before (bench/old_views.hpp), side by side
// with the current code in one run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "market/search_name.hpp"
#include "market/store.hpp"
#include "market_fixture.hpp"
#include "old_views.hpp"
#include "tui/buffer.hpp"
#include "tui/diff.hpp"
#include "tui/modes.hpp"
#include "tui/widgets.hpp"
#include "ui/frame.hpp"
#include "ui/header.hpp"
#include "ui/keys.hpp"
#include "ui/table.hpp"
#include "views/summary.hpp"
#include "views/tabs.hpp"

namespace {

using scanner::market::MarketStore;
using scanner::market::SymbolRow;

constexpr std::uint16_t SCREEN_WIDTH = 160;
constexpr std::uint16_t SCREEN_HEIGHT = 50;

// Rows as message application leaves them: names folded for the search.
MarketStore store_of(std::vector<SymbolRow> rows, std::size_t ah_rows) {
    scanner::market::WsMessage update = scanner::market::Update{std::move(rows)};
    scanner::market::fold_search_names(update);
    MarketStore store;
    store.max_rows = 50;
    store.connected = true;
    for (auto& row : std::get<scanner::market::Update>(update).symbols)
        store.rows_by_symbol.insert_or_assign(std::move(row));
    scanner::market::WsMessage after_hours =
        scanner::market::AfterHoursGainers{scanner::fixture::make_ah_rows(ah_rows)};
    scanner::market::fold_search_names(after_hours);
    store.after_hours = std::move(std::get<scanner::market::AfterHoursGainers>(after_hours).symbols);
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

// The frame as it was composed before: the same header and drawing, the rows
// from the old list building.
void compose_old_frame(const MarketStore& store, tui::Buffer& buffer) {
    namespace ui = scanner::ui;
    namespace views = scanner::views;
    buffer.reset();
    const auto [header, body] = tui::split_top(buffer.area(), ui::HEADER_HEIGHT);
    if (!header.empty()) ui::draw_header(store, header, buffer);
    const tui::Rect inner = tui::render_box(buffer, body);
    if (inner.height < ui::MIN_INNER_HEIGHT) return;
    const auto [tab_bar, below_tab_bar] = tui::split_top(inner, 1);
    const auto [spacer, rest] = tui::split_top(below_tab_bar, 1);
    const auto [table, footer] = tui::split_bottom(rest, 1);
    ui::render_tab_bar(store.view, tab_bar, buffer);
    const std::size_t lines = table.height - 1u;
    const auto window_of = [&](const auto& rows) {
        using Row = std::remove_cvref_t<decltype(*rows.front())>;
        views::RowWindow<Row> window;
        window.total = rows.size();
        window.first = rows.empty() ? 0 : std::min(store.view.scroll, rows.size() - 1);
        const std::size_t end = std::min(window.first + lines, rows.size());
        window.rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(window.first),
                           rows.begin() + static_cast<std::ptrdiff_t>(end));
        return window;
    };
    if (store.view.tab == views::AFTER_HOURS_TAB) {
        ui::render_tab_window(window_of(scanner::old_views::select_after_hours_rows(store)),
                              store.view.scroll, table, footer, buffer);
    } else {
        ui::render_tab_window(window_of(scanner::old_views::select_tab_rows(store)), store.view.scroll, table,
                              footer, buffer);
    }
}

constexpr const char* SEARCH = "zürich";

// Arguments: symbols, tab, searching (0/1), old approach (0/1).
void compose_frame(benchmark::State& state) {
    MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    store.view.tab = static_cast<std::size_t>(state.range(1));
    store.view.search_text = state.range(2) == 1 ? SEARCH : "";
    store.view.scroll = 0;
    const bool old = state.range(3) == 1;
    tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        if (old) {
            compose_old_frame(store, buffer);
        } else {
            scanner::ui::compose_frame(store, buffer);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(std::string(scanner::views::TAB_SPECS[store.view.tab].title) +
                   (state.range(2) == 1 ? " searching" : "") + (old ? " OLD" : " new"));
}
BENCHMARK(compose_frame)
    ->ArgNames({"symbols", "tab", "search", "old"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Scrolled deep into the All tab: the selection must order every row up to
// the window's end.
void compose_frame_scrolled(benchmark::State& state) {
    MarketStore& store = shared_store(static_cast<std::size_t>(state.range(0)));
    store.view.tab = static_cast<std::size_t>(scanner::views::ScannerTab::Volume);
    store.view.search_text.clear();
    store.view.scroll = 45;
    const bool old = state.range(1) == 1;
    tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        if (old) {
            compose_old_frame(store, buffer);
        } else {
            scanner::ui::compose_frame(store, buffer);
        }
        benchmark::DoNotOptimize(buffer);
    }
    store.view.scroll = 0;
    state.SetLabel(old ? "OLD" : "new");
}
BENCHMARK(compose_frame_scrolled)
    ->ArgNames({"symbols", "old"})
    ->ArgsProduct({{100'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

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
    const bool old = state.range(0) == 1;
    tui::Buffer buffer(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (auto _ : state) {
        if (old) {
            compose_old_frame(store, buffer);
        } else {
            scanner::ui::compose_frame(store, buffer);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(old ? "OLD" : "new");
}
BENCHMARK(compose_frame_long_names)->ArgNames({"old"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Bytes a frame sends to the terminal (the diff plus the cursor hiding every
// frame ends with) when nothing changed, and when one visible price changed.
void frame_output_bytes(benchmark::State& state) {
    const bool change_price = state.range(0) == 1;
    MarketStore store = store_of(scanner::fixture::make_symbol_rows(10'000), 200);
    tui::Buffer previous(SCREEN_WIDTH, SCREEN_HEIGHT);
    tui::Buffer next(SCREEN_WIDTH, SCREEN_HEIGHT);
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
        bytes = tui::frame_diff(previous, next).size() + tui::sequences::hide_cursor.size();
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
    const tui::KeyEvent page_down{.code = tui::KeyCode::PageDown};
    for (auto _ : state) {
        store.view.scroll = 0;
        benchmark::DoNotOptimize(scanner::ui::handle_key(page_down, store, 38));
    }
    store.view.scroll = 0;
}
BENCHMARK(page_down_key)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
