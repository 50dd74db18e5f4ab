#include "ui/frame.hpp"

#include "tui/widgets.hpp"
#include "ui/header.hpp"
#include "ui/table.hpp"

namespace scanner::ui {

void draw_body(const market::MarketStore& store, tui::Rect area, tui::Buffer& buffer) {
    if (area.empty()) return;
    const tui::Rect inner = tui::render_box(buffer, area);
    if (inner.height < MIN_INNER_HEIGHT) return;
    const auto [tab_bar, below_tab_bar] = tui::split_top(inner, 1);
    const auto [spacer, rest] = tui::split_top(below_tab_bar, 1);
    const auto [table, footer] = tui::split_bottom(rest, 1);
    render_tab_bar(store.view, tab_bar, buffer);
    render_scanner_table(store, table, footer, buffer);
}

void compose_frame(const market::MarketStore& store, tui::Buffer& buffer) {
    buffer.reset();
    const auto [header, body] = tui::split_top(buffer.area(), HEADER_HEIGHT);
    if (!header.empty()) draw_header(store, header, buffer);
    draw_body(store, body, buffer);
}

tui::TerminalResult<void> draw_frame(tui::Surface& surface, market::SharedStore& store) {
    if (auto resized = surface.autoresize(); !resized) return resized;
    {
        const market::StoreLock locked = store.lock();
        compose_frame(*locked, surface.next_buffer());
    }
    return surface.present();
}

}  // namespace scanner::ui
