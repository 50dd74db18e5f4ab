#include "ui/frame.hpp"

#include <chrono>
#include <optional>

#include "tui/widgets.hpp"
#include "ui/alerts.hpp"
#include "ui/connection_box.hpp"
#include "ui/header.hpp"
#include "ui/help.hpp"
#include "ui/row_box.hpp"
#include "ui/table.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {

namespace {

// The scanner view's pieces of the body's inner area.
struct ScannerPieces {
    tui::Rect tab_bar;  // one line
    tui::Rect table;    // the column header, then the rows
    tui::Rect footer;   // one line
};

// Divides the inner area top to bottom: tab bar, a blank spacer line, table,
// footer. Nothing when it is lower than MIN_INNER_HEIGHT.
std::optional<ScannerPieces> scanner_pieces(tui::Rect inner) {
    if (inner.height < MIN_INNER_HEIGHT) return std::nullopt;
    const auto [tab_bar, below_tab_bar] = tui::split_top(inner, 1);
    const auto [spacer, rest] = tui::split_top(below_tab_bar, 1);
    const auto [table, footer] = tui::split_bottom(rest, 1);
    return ScannerPieces{tab_bar, table, footer};
}

// Draws the body's border and gives the scanner view's pieces inside it;
// nothing when the area is empty or too low for them.
std::optional<ScannerPieces> draw_body_box(tui::Rect area, tui::Buffer& buffer) {
    if (area.empty()) return std::nullopt;
    return scanner_pieces(tui::render_box(buffer, area));
}

// The table's area, and the alerts pane's below it while the pane is shown
// (empty otherwise).
struct TableAreas {
    tui::Rect table;
    tui::Rect alerts;
};
TableAreas table_areas(const market::MarketStore& store, tui::Rect table) {
    if (!store.view.choices.alerts_shown) return {table, {}};
    const auto [above, pane] = split_for_alerts(table);
    return {above, pane};
}

// Draws the tab bar, then `window` of the current tab with the footer, and
// the alerts pane when shown.
void draw_scanner(const market::MarketStore& store, const ScannerPieces& pieces, const TableAreas& areas,
                  const views::TabWindow& window, tui::Buffer& buffer) {
    render_tab_bar(store.view, pieces.tab_bar, buffer);
    render_tab_window(window, store.view.scroll, areas.table, pieces.footer, buffer,
                      current_order_mark(store.view));
    if (!areas.alerts.empty()) render_alerts(store, areas.alerts, buffer);
}

// The boxes shown over the body until the next key (the row box, the key
// help, the connection), over the body below the tab bar, or over the whole
// screen when they do not fit there.
void draw_boxes(const market::MarketStore& store, const ScreenClock& clock, tui::Rect body,
                tui::Buffer& buffer) {
    if (!store.view.help_shown && !store.view.connection_shown && !store.view.choices.row_box_sym) return;
    const tui::Rect below_tab_bar = tui::split_top(tui::inset(body, 1), 1).second;
    if (store.view.choices.row_box_sym) render_row_box(store, below_tab_bar, buffer.area(), buffer);
    if (store.view.help_shown) render_help(below_tab_bar, buffer.area(), buffer);
    if (store.view.connection_shown) render_connection(store, clock, below_tab_bar, buffer.area(), buffer);
}

// Composes the whole screen into `buffer`, which is blank.
void compose_onto_blank(const market::MarketStore& store, const ScreenClock& clock, tui::Buffer& buffer) {
    const auto [header, body] = tui::split_top(buffer.area(), HEADER_HEIGHT);
    const auto pieces = draw_body_box(body, buffer);
    if (!pieces) {
        if (!header.empty()) draw_header(store, header, buffer, clock);
        draw_boxes(store, clock, body, buffer);
        return;
    }
    // The summary and the tab's rows come from one walk over the store.
    const TableAreas areas = table_areas(store, pieces->table);
    const views::FrameLists lists =
        views::frame_lists(store, store.view.scroll, table_row_lines(areas.table));
    if (!header.empty()) {
        draw_header(store.connected, lists.summary, header, buffer, data_age_note(store, clock));
    }
    draw_scanner(store, *pieces, areas, lists.window, buffer);
    draw_boxes(store, clock, body, buffer);
}

}  // namespace

void draw_body(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer) {
    const auto pieces = draw_body_box(area, buffer);
    if (!pieces) return;
    const TableAreas areas = table_areas(store, pieces->table);
    draw_scanner(store, *pieces, areas,
                 views::tab_window(store, store.view.scroll, table_row_lines(areas.table)), buffer);
}

std::uint16_t page_rows(std::uint16_t height) {
    const tui::Rect screen{0, 0, 1, height};  // the page depends on the height alone
    const tui::Rect body = tui::split_top(screen, HEADER_HEIGHT).second;
    const auto pieces = scanner_pieces(tui::inset(body, 1));
    return pieces ? static_cast<std::uint16_t>(table_row_lines(pieces->table)) : 0;
}

void compose_frame(const market::MarketStore& store, tui::Buffer& buffer, const ScreenClock& clock) {
    buffer.reset();
    compose_onto_blank(store, clock, buffer);
}

tui::TerminalResult<void> draw_frame(tui::Surface& surface, market::SharedStore& store) {
    if (auto resized = surface.autoresize(); !resized) return resized;
    const ScreenClock clock = ScreenClock::now();
    {
        const market::StoreLock locked = store.lock();
        // The surface hands out its next buffer blank already.
        compose_onto_blank(*locked, clock, surface.next_buffer());
    }
    return surface.present();
}

tui::TerminalResult<void> draw_frame(tui::Surface& surface, market::SharedStore& store, AlertBell& bell) {
    if (auto resized = surface.autoresize(); !resized) return resized;
    const ScreenClock clock = ScreenClock::now();
    bool ring = false;
    {
        const market::StoreLock locked = store.lock();
        compose_onto_blank(*locked, clock, surface.next_buffer());
        ring = bell.due(*locked, clock.steady);
    }
    if (ring) surface.ring_bell();
    return surface.present();
}

}  // namespace scanner::ui
