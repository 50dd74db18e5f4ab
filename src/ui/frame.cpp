#include "ui/frame.hpp"

#include <optional>

#include "tui/widgets.hpp"
#include "ui/connection_box.hpp"
#include "ui/header.hpp"
#include "ui/help.hpp"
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

// Draws the tab bar, then `window` of the current tab with the footer.
void draw_scanner(const market::MarketStore& store, const ScannerPieces& pieces,
                  const views::TabWindow& window, tui::Buffer& buffer) {
    render_tab_bar(store.view, pieces.tab_bar, buffer);
    render_tab_window(window, store.view.scroll, pieces.table, pieces.footer, buffer);
}

// The box a key opened (the key help, the connection) over the body below the
// tab bar, or over the whole screen when it does not fit there.
void draw_overlay(const market::MarketStore& store, const ScreenClock& clock, tui::Rect body,
                  tui::Buffer& buffer) {
    const tui::Rect below_tab_bar = tui::split_top(tui::inset(body, 1), 1).second;
    if (store.view.help_shown) render_help(below_tab_bar, buffer.area(), buffer);
    if (store.view.connection_shown) render_connection(store, clock, below_tab_bar, buffer.area(), buffer);
}

// Composes the whole screen into `buffer`, which is blank.
void compose_onto_blank(const market::MarketStore& store, const ScreenClock& clock, tui::Buffer& buffer) {
    const auto [header, body] = tui::split_top(buffer.area(), HEADER_HEIGHT);
    const auto pieces = draw_body_box(body, buffer);
    if (!pieces) {
        if (!header.empty()) draw_header(store, header, buffer, clock);
        draw_overlay(store, clock, body, buffer);
        return;
    }
    // The summary and the tab's rows come from one walk over the store.
    const views::FrameLists lists =
        views::frame_lists(store, store.view.scroll, table_row_lines(pieces->table));
    if (!header.empty()) {
        draw_header(store.connected, lists.summary, header, buffer, data_age_note(store, clock));
    }
    draw_scanner(store, *pieces, lists.window, buffer);
    draw_overlay(store, clock, body, buffer);
}

}  // namespace

void draw_body(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer) {
    const auto pieces = draw_body_box(area, buffer);
    if (!pieces) return;
    draw_scanner(store, *pieces, views::tab_window(store, store.view.scroll, table_row_lines(pieces->table)),
                 buffer);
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

}  // namespace scanner::ui
