/*
 * Turns one key event into a change of store.view and tells the caller what else is to be done.
 * apply_key drops releases, lets an open box swallow the key, and otherwise hands the first table
 * entry that matches in the current mode to run_command. Where one entry serves several
 * characters, run_command looks at the event again to tell them apart. Downward scrolling is
 * bounded by the current tab's row count, read afresh for the key, so the store must not change
 * during the call.
 */
#include "ui/keys.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "text/saturating.hpp"
#include "text/utf8.hpp"
#include "ui/alerts.hpp"
#include "views/order.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {
namespace {

using market::MarketStore;
using market::ViewState;
using text::saturating_add;
using text::saturating_sub;
using tui::KeyCode;
using tui::KeyEvent;

// The last scroll position at which a full page of rows is still shown.
std::size_t end_position(const MarketStore& store, std::size_t page_rows) {
    // 50 rows on a page of 20 give 30, which shows rows 30 to 49; 5 rows on the same page give 0,
    // as the subtraction stops there.
    return saturating_sub(views::tab_row_count(store), page_rows);
}

// The saturating sum keeps a huge step from wrapping round to a small position before the limit
// applies: from 28, a step of 5 with an end position of 30 lands on 30. A position already past
// the end, left by a list that has since shrunk, is pulled back to it.
void scroll_down(MarketStore& store, std::size_t rows, std::size_t page_rows) {
    store.view.scroll = std::min(saturating_add(store.view.scroll, rows), end_position(store, page_rows));
}

// Esc runs this in both modes. In normal mode search_mode is already false, and what it drops is
// the filter that KeepFilter left behind.
void clear_search(ViewState& view) {
    view.search_mode = false;
    view.search_text.clear();
    view.scroll = 0;
}

// Text that a character key may add to the search: a Unicode scalar value that
// is not a control character (those would only ever be shown as U+FFFD).
bool is_typeable(char32_t ch) {
    if (ch < 0x20 || (ch >= 0x7f && ch <= 0x9f)) return false;
    // Surrogates are not scalar values and have no valid UTF-8 form, so they must not reach
    // append_utf8.
    if (ch >= 0xd800 && ch <= 0xdfff) return false;
    return ch <= 0x10ffff;
}

// The zeros are placeholders: for this kind, matches compares the key code alone.
constexpr KeyMatch code(KeyCode key) { return {KeyMatch::Kind::Code, key, 0, 0}; }
constexpr KeyMatch character(char32_t ch) { return {KeyMatch::Kind::Characters, KeyCode::Char, ch, ch}; }
constexpr KeyMatch characters(char32_t first, char32_t last) {
    return {KeyMatch::Kind::Characters, KeyCode::Char, first, last};
}
// The letter is compared exactly, so it has to be given in the case the event carries.
constexpr KeyMatch control(char32_t ch) { return {KeyMatch::Kind::ControlChar, KeyCode::Char, ch, ch}; }
constexpr KeyMatch any_character() { return {KeyMatch::Kind::AnyCharacter, KeyCode::Char, 0, 0}; }

// The current tab's order moved to the next column, or reversed.
void change_order(bool reverse, ViewState& view) {
    // A tab without an entry in orders ignores both keys; without this check the index below would
    // run past the end.
    if (view.tab >= view.choices.orders.size()) return;
    market::TabOrder& order = view.choices.orders[view.tab];
    if (reverse) {
        order.reversed = !order.reversed;
    } else {
        // Replaces the whole order, including its reversed flag, with whatever next_order returns.
        order = views::next_order(views::tab_spec(view.tab), order);
    }
}

// The symbol of the current tab's first visible row, as the frame shows it.
std::optional<std::string> first_visible_symbol(const MarketStore& store) {
    // A window of one row from the scroll position is enough. It is a variant over row types,
    // hence the generic visitor, and the symbol is copied out so that it outlives the window.
    const views::TabWindow window = views::tab_window(store, store.view.scroll, 1);
    return std::visit(
        [](const auto& rows) -> std::optional<std::string> {
            if (rows.rows.empty()) return std::nullopt;
            return rows.rows.front()->sym;
        },
        window);
}

// Expects an event that the command's own binding matched, and a page_rows from which apply_key
// has already taken the alerts pane.
KeyAction run_command(KeyCommand command, const KeyEvent& event, MarketStore& store, std::size_t page_rows) {
    ViewState& view = store.view;
    switch (command) {
        case KeyCommand::SelectTab:
            // "1" gives tab 0 and "9" gives tab 8. The binding admits just these digits; a
            // character below "1" would wrap to a huge index.
            view.tab = static_cast<std::size_t>(event.ch - U'1');
            view.scroll = 0;
            return KeyAction::None;
        case KeyCommand::ScrollUp:
            view.scroll = saturating_sub(view.scroll, std::size_t{1});
            return KeyAction::None;
        case KeyCommand::ScrollDown:
            scroll_down(store, 1, page_rows);
            return KeyAction::None;
        case KeyCommand::PageUp:
            view.scroll = saturating_sub(view.scroll, page_rows);
            return KeyAction::None;
        case KeyCommand::PageDown:
            // page_rows is passed twice: first as the step, then as the page size that sets the
            // end position.
            scroll_down(store, page_rows, page_rows);
            return KeyAction::None;
        case KeyCommand::StartSearch:
            view.search_mode = true;
            view.search_text.clear();
            view.scroll = 0;
            return KeyAction::None;
        case KeyCommand::ClearSearch:
            clear_search(view);
            return KeyAction::None;
        case KeyCommand::FirstPage:
            view.scroll = 0;
            return KeyAction::None;
        case KeyCommand::LastPage:
            view.scroll = end_position(store, page_rows);
            return KeyAction::None;
        case KeyCommand::ShowHelp:
            view.help_shown = true;
            return KeyAction::None;
        case KeyCommand::ShowConnection:
            view.connection_shown = true;
            return KeyAction::None;
        case KeyCommand::Repaint:
            return KeyAction::Repaint;
        case KeyCommand::Suspend:
            return KeyAction::Suspend;
        case KeyCommand::Quit:
            return KeyAction::Quit;
        case KeyCommand::TypeCharacter:
            // The binding takes any character key, so unsuitable ones are sorted out here; they
            // leave both the text and the scroll position alone.
            if (!is_typeable(event.ch)) return KeyAction::None;
            text::append_utf8(view.search_text, event.ch);
            view.scroll = 0;
            return KeyAction::None;
        case KeyCommand::DeleteCharacter:
            text::pop_code_point(view.search_text);
            // The text decides which rows are listed, so a position counted in the old list would
            // point at unrelated rows.
            view.scroll = 0;
            return KeyAction::None;
        case KeyCommand::KeepFilter:
            // The text is unchanged and so is the list, which is why scroll stays where it is.
            view.search_mode = false;
            return KeyAction::None;
        case KeyCommand::ToggleAlerts:
            // "a" and "b" share one binding, so the else branch is "a".
            if (event.ch == U'b') {
                view.choices.bell_on = !view.choices.bell_on;
            } else {
                view.choices.alerts_shown = !view.choices.alerts_shown;
            }
            return KeyAction::None;
        case KeyCommand::ChangeOrder:
            change_order(event.ch == U'S', view);
            return KeyAction::None;
        case KeyCommand::ShowRow:
            // Keeps the symbol and not a row position, so the box stays with it when rows change
            // places. An empty tab yields nullopt, which leaves the box closed.
            view.choices.row_box_sym = first_visible_symbol(store);
            return KeyAction::None;
    }
    return KeyAction::None;
}

}  // namespace

bool KeyMatch::matches(const KeyEvent& event) const {
    switch (kind) {
        case Kind::None:
            // An entry with one key has a default second slot, and this keeps that slot from
            // taking anything.
            return false;
        case Kind::Code:
            return event.code == code;
        case Kind::Characters:
            return event.code == KeyCode::Char && event.ch >= first && event.ch <= last;
        case Kind::ControlChar:
            // Tests the Control bit alone, so other modifiers may be held as well.
            return event.code == KeyCode::Char && event.ch == first && (event.modifiers & tui::Control) != 0;
        case Kind::AnyCharacter:
            return event.code == KeyCode::Char;
    }
    return false;
}

// Order matters here. Ctrl+L must stand before the any-character entry, or search mode would type
// an "l" instead of repainting. An entry with an empty label must directly follow the one whose
// help line covers it. The array size, here and in the header, has to grow with the table.
const std::array<KeyBinding, 21> KEY_BINDINGS{{
    {NORMAL_MODE,
     {characters(U'1', U'9')},
     "1-9",
     "switch to tab 1 to 9",
     KeyCommand::SelectTab,
     {"1-9", "tabs"}},
    {NORMAL_MODE,
     {code(KeyCode::Up), character(U'k')},
     "\u2191 k \u2193 j",
     "scroll up, down one row",
     KeyCommand::ScrollUp,
     {"\u2191\u2193jk", "scroll"}},
    {NORMAL_MODE, {code(KeyCode::Down), character(U'j')}, "", "", KeyCommand::ScrollDown},
    {NORMAL_MODE,
     {code(KeyCode::PageUp)},
     "PgUp PgDn",
     "scroll up, down one page",
     KeyCommand::PageUp,
     {"PgUp/PgDn", "page"}},
    {NORMAL_MODE, {code(KeyCode::PageDown)}, "", "", KeyCommand::PageDown},
    {NORMAL_MODE,
     {code(KeyCode::Home), character(U'g')},
     "Home g End G",
     "go to the first, the last page",
     KeyCommand::FirstPage},
    {NORMAL_MODE, {code(KeyCode::End), character(U'G')}, "", "", KeyCommand::LastPage},
    {NORMAL_MODE, {character(U'/')}, "/", "start a new search", KeyCommand::StartSearch, {"/", "search"}},
    {NORMAL_MODE,
     {code(KeyCode::Esc)},
     "Esc",
     "clear the search filter",
     KeyCommand::ClearSearch,
     {"Esc", "clear"}},
    {NORMAL_MODE, {character(U'?')}, "?", "show this help", KeyCommand::ShowHelp},
    {NORMAL_MODE, {character(U'i')}, "i", "show the connection", KeyCommand::ShowConnection},
    {NORMAL_MODE,
     {character(U'a'), character(U'b')},
     "a b",
     "a: alerts pane, b: alert bell",
     KeyCommand::ToggleAlerts},
    {NORMAL_MODE,
     {character(U's'), character(U'S')},
     "s S",
     "s: next column, S: reverse",
     KeyCommand::ChangeOrder},
    {NORMAL_MODE, {code(KeyCode::Enter)}, "Enter", "show the top row in full", KeyCommand::ShowRow},
    {NORMAL_MODE | SEARCH_MODE, {control(U'l')}, "Ctrl+L", "redraw the whole screen", KeyCommand::Repaint},
    {NORMAL_MODE, {control(U'z')}, "Ctrl+Z", "suspend (fg resumes)", KeyCommand::Suspend},
    {NORMAL_MODE, {character(U'q'), control(U'c')}, "q Ctrl+C", "quit", KeyCommand::Quit, {"q", "quit"}},
    {SEARCH_MODE, {any_character()}, "any character", "type it into the search", KeyCommand::TypeCharacter},
    {SEARCH_MODE,
     {code(KeyCode::Backspace)},
     "Backspace",
     "delete the last character",
     KeyCommand::DeleteCharacter},
    {SEARCH_MODE, {code(KeyCode::Enter)}, "Enter", "keep the search as a filter", KeyCommand::KeepFilter},
    {SEARCH_MODE, {code(KeyCode::Esc)}, "Esc", "clear the search", KeyCommand::ClearSearch},
}};

KeyAction apply_key(const KeyEvent& event, MarketStore& store, std::size_t page_rows) {
    if (event.kind == tui::KeyEventKind::Release) return KeyAction::None;
    // Comes before the table lookup, so even "q" or Ctrl+C merely closes the box.
    if (store.view.help_shown || store.view.connection_shown) {
        store.view.help_shown = false;
        store.view.connection_shown = false;
        return KeyAction::None;
    }
    if (store.view.choices.row_box_sym) {
        store.view.choices.row_box_sym.reset();
        return KeyAction::None;
    }
    // The pane takes lines from the table, so the page must shrink before any scroll limit is
    // worked out. If 15 of 20 lines remain, 50 rows end at position 35, not 30; with the old page
    // size the last 5 rows could not be reached.
    if (store.view.choices.alerts_shown) page_rows = rows_beside_alerts(page_rows);
    const std::uint8_t mode = store.view.search_mode ? SEARCH_MODE : NORMAL_MODE;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if ((binding.modes & mode) == 0) continue;
        for (const KeyMatch& key : binding.keys) {
            // Returning at the first match means one key runs at most one command.
            if (key.matches(event)) return run_command(binding.command, event, store, page_rows);
        }
    }
    return KeyAction::None;
}

// The view changes just as with apply_key, but Repaint and Suspend come back as false, so a caller
// that has to carry them out needs apply_key itself.
bool handle_key(const KeyEvent& event, MarketStore& store, std::size_t page_rows) {
    return apply_key(event, store, page_rows) == KeyAction::Quit;
}

}  // namespace scanner::ui
