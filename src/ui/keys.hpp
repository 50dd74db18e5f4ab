// Keyboard handling: the one place that changes the view state. The keys are
// one table, KEY_BINDINGS, which the handler walks, the help box lists and
// the footer takes its hints from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "market/store.hpp"
#include "tui/input.hpp"

namespace scanner::ui {

// The input modes a binding acts in, as bit flags.
enum KeyModes : std::uint8_t {
    NORMAL_MODE = 1,
    SEARCH_MODE = 2,
};

// What a bound key does.
enum class KeyCommand : std::uint8_t {
    SelectTab,        // the digit's tab, scroll 0
    ScrollUp,         // scroll up one row, not below 0
    ScrollDown,       // scroll down one row, not past the end position
    PageUp,           // scroll up page_rows, not below 0
    PageDown,         // scroll down page_rows, not past the end position
    FirstPage,        // scroll 0
    LastPage,         // scroll to the end position
    StartSearch,      // search mode with an empty text, scroll 0
    ClearSearch,      // normal mode with an empty text, scroll 0
    ShowHelp,         // the key help over the table until the next key
    ShowConnection,   // the connection box over the table until the next key
    Repaint,          // the whole screen written again on the next frame
    Suspend,          // the terminal given back and the program stopped until continued
    Quit,             // the program ends
    TypeCharacter,    // the character appended to the search text, scroll 0
    DeleteCharacter,  // the search text's last code point removed, scroll 0
    KeepFilter,       // normal mode, the search text kept as a filter
    ToggleAlerts,     // "a": the alerts pane shown or hidden; "b": the alert bell on or off
    ChangeOrder,      // "s": the current tab ordered by its next column (or its own again); "S": reversed
    ShowRow,          // the first visible row's every field in a box until the next key
};

// Which key events a binding takes.
struct KeyMatch {
    enum class Kind : std::uint8_t {
        None,          // no key (an unused slot)
        Code,          // the key `code`, whatever the modifiers
        Characters,    // a character from `first` to `last`, whatever the modifiers
        ControlChar,   // the character `first` with Control held
        AnyCharacter,  // any character key, whatever the modifiers
    };
    Kind kind = Kind::None;
    tui::KeyCode code = tui::KeyCode::Char;
    char32_t first = 0;
    char32_t last = 0;

    bool matches(const tui::KeyEvent& event) const;
};

// A binding's hint on the footer line: its keys as the footer shows them and
// the word after them, as in "1-9:tabs"; both empty for a binding the footer
// does not name.
struct FooterHint {
    std::string_view keys;
    std::string_view word;
};

// One line of the key table: the keys, the modes they act in, what the help
// shows for them, the command they run, and the footer's hint for them.
struct KeyBinding {
    std::uint8_t modes;            // KeyModes bits
    std::array<KeyMatch, 2> keys;  // either key runs the command
    // The keys as the help shows them, and what they do. Both are empty when
    // the binding before this one shows its keys and what they do on its
    // line too (up and down, the first and the last page), so that the help
    // still fits a 24-line screen.
    std::string_view label;
    std::string_view description;
    KeyCommand command;
    FooterHint footer{};  // in the footer in the table's order
};

// Every key of both modes. In each mode the first binding that takes a key
// wins; keys no binding takes do nothing.
extern const std::array<KeyBinding, 21> KEY_BINDINGS;

// What the UI loop does after a key, beyond the change to the view.
enum class KeyAction : std::uint8_t {
    None,     // nothing more
    Quit,     // leave the loop and end the program
    Repaint,  // write the whole screen again on the next frame
    Suspend,  // give the terminal back and stop until continued
};

// Applies one key event to store.view; call with the store's lock held.
// `page_rows` is the number of row lines the table shows. Returns what the
// loop is to do next.
//
// Presses and repeats act, releases are ignored. While the help, the
// connection box or the row box is shown, the next key closes it and does
// nothing else. Otherwise the key is looked up in
// KEY_BINDINGS for the current mode. Normal mode: Up/"k" and Down/"j" scroll by
// one, Page Up/Down by page_rows (downward never past the end position, the row
// count less page_rows), Home/"g" and End/"G" go to the first and the last
// page, "1" to "9" select a tab, "/" starts a new search, Esc clears the
// search, "?" shows the help, "i" the connection, "a" shows or hides the
// alerts pane (which then takes table lines, so the page is smaller), "b"
// turns the bell on or off, "s" orders the current tab by its next column
// (after the last, by its own order again), "S" reverses the tab's order,
// Enter shows the whole row of the first visible row's symbol (nothing on an
// empty tab) until the next key, which does nothing else, Ctrl+L repaints,
// Ctrl+Z suspends, "q" and Ctrl+C quit. Search mode: Ctrl+L repaints; every
// other character key is
// typed into the search text (Ctrl+C types "c", Ctrl+Z "z", "?" a question
// mark), Backspace removes the last code point, Enter keeps the text as a
// filter, Esc clears it. Every change of the text or tab puts scroll back to 0.
// Scroll arithmetic saturates and never wraps.
KeyAction apply_key(const tui::KeyEvent& event, market::MarketStore& store, std::size_t page_rows);

// apply_key, reduced to whether the program is to quit.
bool handle_key(const tui::KeyEvent& event, market::MarketStore& store, std::size_t page_rows);

}  // namespace scanner::ui
