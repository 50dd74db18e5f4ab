// Terminal input: events, and the decoder that turns bytes into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scanner::tui {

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
    char32_t ch = 0;                   // the character, for KeyCode::Char
    std::uint8_t function_number = 0;  // for KeyCode::Function
    std::uint8_t modifiers = NoModifiers;
    KeyEventKind kind = KeyEventKind::Press;

    bool operator==(const KeyEvent&) const = default;
};

struct MouseEvent {
    enum class Action : std::uint8_t {
        Press,
        Release,
        Drag,
        Move,
        WheelUp,
        WheelDown,
        WheelLeft,
        WheelRight
    };
    Action action = Action::Press;
    std::uint8_t button = 0;   // 0 left, 1 middle, 2 right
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

// Turns the bytes a terminal sends into events. Bytes are pushed in as they
// arrive, with the time they arrived; events are pulled out with the current
// time. Nothing here reads a clock or a file: time is passed in.
//
// - UTF-8 characters become Char keys; invalid bytes become U+FFFD.
// - Ctrl+letter (0x01 to 0x1a) is the letter with Control; CR and LF are
//   Enter, HT is Tab, DEL and BS are Backspace.
// - ESC alone is the Esc key once `escape_timeout` passed with no byte after
//   it; ESC followed by a character is that key with Alt.
// - CSI and SS3 sequences: arrows, Home, End, Page Up/Down, Insert, Delete,
//   F1 to F24, Shift+Tab, with modifier parameters (CSI 1;5A); SGR and X10
//   mouse reports; focus in and out; bracketed paste, consumed whole into one
//   PasteEvent; a paste longer than `max_paste_bytes` is refused whole (no
//   event, all of it consumed); the kitty keyboard protocol's CSI u forms and
//   event types (press, repeat, release).
// - Unknown, malformed and over-long sequences are consumed whole and dropped,
//   never turned into characters. Keys that produce no character and that no
//   KeyCode names (lone modifiers, media keys) are dropped too.
// - Memory is bounded: at most one incomplete sequence is held, pasted text
//   is capped, and at most `max_queued_events` events wait to be pulled.
//   A caller that pushes no more than `input_room()` bytes at a time loses no
//   event; beyond that, further events are dropped. So a reader takes bytes
//   only while there is room, and leaves the rest waiting in the terminal.
class InputDecoder {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds escape_timeout{30};
    // How long a paste may pause before what arrived is delivered as the paste.
    static constexpr std::chrono::milliseconds paste_timeout{500};
    static constexpr std::size_t max_sequence_bytes = 64;
    static constexpr std::size_t max_paste_bytes = 64 * 1024;
    static constexpr std::size_t max_queued_events = 1024;

    // Decodes what the bytes complete. Pending bytes whose time-out passed
    // before `now` are resolved first.
    void push(std::string_view bytes, Clock::time_point now);

    // Decodes bytes that waited in the terminal's buffer while reading was
    // held back for want of room: they arrived before any pending time-out
    // could pass, so none is resolved first (a sequence split across the
    // pause is still one key, a paste still one paste).
    void push_held_back(std::string_view bytes, Clock::time_point now);

    // How many bytes the next push may carry with no event dropped: each
    // byte completes at most one event, and what is pending may complete
    // one event per byte it holds plus the paste in progress.
    std::size_t input_room() const;

    // Events waiting to be pulled.
    std::size_t queued_events() const { return events_.size(); }

    // The next event, resolving pending bytes whose time-out has passed.
    std::optional<InputEvent> next(Clock::time_point now);

    // When the pending incomplete input times out, if any is pending.
    std::optional<Clock::time_point> deadline() const;

private:
    void decode(bool timed_out);
    void resolve_timeout();
    void emit(InputEvent event);
    void append_paste(std::string_view text);
    void finish_paste();

    std::string pending_;           // bytes not yet decoded: an incomplete sequence
    bool in_paste_ = false;         // between the paste start and end markers
    std::string paste_;             // pasted text so far, at most max_paste_bytes
    bool paste_refused_ = false;    // the paste in progress outgrew max_paste_bytes
    bool discarding_ = false;       // dropping the rest of an over-long sequence
    Clock::time_point last_input_;  // when the last bytes arrived
    std::deque<InputEvent> events_;
};

}  // namespace scanner::tui
