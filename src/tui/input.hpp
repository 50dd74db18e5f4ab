// Terminal input: events, and the decoder that turns bytes into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tui {

enum class KeyCode : std::uint8_t {
    Char,  // a character key; KeyEvent::ch holds the character
    Enter,
    Tab,
    BackTab,
    Backspace,
    Esc,
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    Function,  // F1 to F24; KeyEvent::function_number holds the number
};

// Modifier keys held, as bit flags.
enum Modifiers : std::uint8_t {
    NoModifiers = 0,
    Shift = 1,
    Alt = 2,
    Control = 4,
};

enum class KeyEventKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;                  // the character, for KeyCode::Char
    std::uint8_t function_number = 0; // for KeyCode::Function
    std::uint8_t modifiers = NoModifiers;
    KeyEventKind kind = KeyEventKind::Press;

    bool operator==(const KeyEvent&) const = default;
};

struct MouseEvent {
    enum class Action : std::uint8_t { Press, Release, Drag, Move, WheelUp, WheelDown, WheelLeft, WheelRight };
    Action action = Action::Press;
    std::uint8_t button = 0;  // 0 left, 1 middle, 2 right
    std::uint16_t column = 0;  // 0-based
    std::uint16_t line = 0;    // 0-based
    std::uint8_t modifiers = NoModifiers;

    bool operator==(const MouseEvent&) const = default;
};

struct FocusEvent {
    bool gained = false;
    bool operator==(const FocusEvent&) const = default;
};

// Text pasted while bracketed paste is on, consumed whole.
struct PasteEvent {
    std::string text;
    bool operator==(const PasteEvent&) const = default;
};

// The terminal changed size (reported by SIGWINCH, not by bytes).
struct ResizeEvent {
    bool operator==(const ResizeEvent&) const = default;
};

using InputEvent = std::variant<KeyEvent, MouseEvent, FocusEvent, PasteEvent, ResizeEvent>;

}  // namespace tui
