// Terminal modes: raw input, and the escape sequences for the alternate
// screen, mouse capture and the cursor. Plus the one way bytes reach a
// terminal: write_all.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "tui/terminal.hpp"

namespace scanner::tui {

namespace sequences {
inline constexpr std::string_view enter_alternate_screen = "\x1b[?1049h";
inline constexpr std::string_view leave_alternate_screen = "\x1b[?1049l";
// Button presses and releases (1000), drags (1002), all motion (1003), reported
// in the SGR form (1006) that has no coordinate limit; switched off in reverse.
inline constexpr std::string_view enable_mouse_capture = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
inline constexpr std::string_view disable_mouse_capture = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view clear_screen = "\x1b[2J";
inline constexpr std::string_view bell = "\a";

namespace detail {
// The parts one after another, as one string with static storage.
template <const std::string_view&... parts>
struct Joined {
    static constexpr std::array<char, (parts.size() + ...)> bytes = [] {
        std::array<char, (parts.size() + ...)> out{};
        std::size_t at = 0;
        for (const std::string_view part : {parts...}) {
            for (const char byte : part) out[at++] = byte;
        }
        return out;
    }();
    static constexpr std::string_view value{bytes.data(), bytes.size()};
};
}  // namespace detail

// Everything that undoes the screen modes, as one batch for a single write(2):
// leave the alternate screen, switch mouse capture off, show the cursor. What
// the fault hook writes, where only async-signal-safe calls are allowed.
inline constexpr std::string_view restore_screen_modes =
    detail::Joined<leave_alternate_screen, disable_mouse_capture, show_cursor>::value;

// Everything that puts the screen modes in force again after a stop, as one
// batch for a single write(2): the alternate screen, mouse capture, the cursor
// hidden.
inline constexpr std::string_view take_over_screen_modes =
    detail::Joined<enter_alternate_screen, enable_mouse_capture, hide_cursor>::value;
}  // namespace sequences

// Writes every byte to `fd`, in one write(2) when the descriptor takes it all,
// retrying after partial writes and interruptions (and waiting when the
// descriptor is non-blocking and full).
TerminalResult<void> write_all(int fd, std::string_view bytes);

// The same without allocating or reporting anything: usable in a signal
// handler. Returns false on failure.
bool write_all_signal_safe(int fd, std::string_view bytes) noexcept;

// Switches the terminal on `fd` to raw input mode: bytes arrive one by one,
// no echo, no line editing, no output processing, and Ctrl+C, Ctrl+Z and
// Ctrl+\ arrive as bytes instead of signals. Returns the settings it replaced,
// for restore_terminal_mode.
TerminalResult<termios> enable_raw_mode(int fd);

// Puts back settings returned by enable_raw_mode.
TerminalResult<void> restore_terminal_mode(int fd, const termios& saved);

// An error "<what>: <system description of errno_value>".
TerminalError system_error(std::string_view what, int errno_value);

}  // namespace scanner::tui
