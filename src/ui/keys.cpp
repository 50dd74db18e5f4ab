#include "ui/keys.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "text/utf8.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {
namespace {

using market::MarketStore;
using market::ViewState;
using tui::KeyCode;
using tui::KeyEvent;

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// The last scroll position at which a full page of rows is still shown.
std::size_t end_position(const MarketStore& store, std::size_t page_rows) {
    return saturating_sub(views::tab_row_count(store), page_rows);
}

void scroll_down(MarketStore& store, std::size_t rows, std::size_t page_rows) {
    store.view.scroll = std::min(saturating_add(store.view.scroll, rows), end_position(store, page_rows));
}

void clear_search(ViewState& view) {
    view.search_mode = false;
    view.search_text.clear();
    view.scroll = 0;
}

// Text that a character key may add to the search: a Unicode scalar value that
// is not a control character (those would only ever be shown as U+FFFD).
bool is_typeable(char32_t ch) {
    if (ch < 0x20 || (ch >= 0x7f && ch <= 0x9f)) return false;
    if (ch >= 0xd800 && ch <= 0xdfff) return false;
    return ch <= 0x10ffff;
}

void handle_search_key(const KeyEvent& event, ViewState& view) {
    switch (event.code) {
        case KeyCode::Char:
            if (!is_typeable(event.ch)) return;
            text::append_utf8(view.search_text, event.ch);
            view.scroll = 0;
            return;
        case KeyCode::Backspace:
            text::pop_code_point(view.search_text);
            view.scroll = 0;
            return;
        case KeyCode::Enter:
            view.search_mode = false;
            return;
        case KeyCode::Esc:
            clear_search(view);
            return;
        default:
            return;
    }
}

bool handle_normal_char(const KeyEvent& event, MarketStore& store, std::size_t page_rows) {
    ViewState& view = store.view;
    const char32_t ch = event.ch;
    if (ch >= U'1' && ch <= U'9') {
        view.tab = static_cast<std::size_t>(ch - U'1');
        view.scroll = 0;
        return false;
    }
    switch (ch) {
        case U'k':
            view.scroll = saturating_sub(view.scroll, 1);
            return false;
        case U'j':
            scroll_down(store, 1, page_rows);
            return false;
        case U'/':
            view.search_mode = true;
            view.search_text.clear();
            view.scroll = 0;
            return false;
        case U'q':
            return true;
        case U'c':
            return (event.modifiers & tui::Control) != 0;
        default:
            return false;
    }
}

bool handle_normal_key(const KeyEvent& event, MarketStore& store, std::size_t page_rows) {
    ViewState& view = store.view;
    switch (event.code) {
        case KeyCode::Char:
            return handle_normal_char(event, store, page_rows);
        case KeyCode::Up:
            view.scroll = saturating_sub(view.scroll, 1);
            return false;
        case KeyCode::Down:
            scroll_down(store, 1, page_rows);
            return false;
        case KeyCode::PageUp:
            view.scroll = saturating_sub(view.scroll, page_rows);
            return false;
        case KeyCode::PageDown:
            scroll_down(store, page_rows, page_rows);
            return false;
        case KeyCode::Esc:
            clear_search(view);
            return false;
        default:
            return false;
    }
}

}  // namespace

bool handle_key(const KeyEvent& event, MarketStore& store, std::size_t page_rows) {
    if (event.kind == tui::KeyEventKind::Release) return false;
    if (store.view.search_mode) {
        handle_search_key(event, store.view);
        return false;
    }
    return handle_normal_key(event, store, page_rows);
}

}  // namespace scanner::ui
