// Handing the terminal back and forth outside the normal way out: on a fault,
// on a termination signal, and around a stop (Ctrl+Z, SIGTSTP) and the
// continue after it (SIGCONT).
//
// A signal handler can reach nothing but process-wide state, so the taken-over
// terminal is recorded here once, and every giving back from a handler goes
// through give_back_signal_safe: the saved settings put back with tcsetattr
// and sequences::restore_screen_modes written with write(2), nothing else.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>

namespace scanner::tui {

// Signals that end the process and, while the terminal is taken over, give it
// back first: the process still ends by the same signal (exit status 128 + its
// number).
inline constexpr std::array<int, 4> TERMINATION_SIGNALS = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// What giving the terminal back needs: where the settings and the screen
// modes go, the settings raw mode replaced, and the raw ones it put in force.
struct Takeover {
    int input_fd = -1;   // the terminal whose settings raw mode changed
    int output_fd = -1;  // where the screen modes were written
    termios saved{};     // the settings before raw mode
    termios raw{};       // raw mode, put back after a stop
};

// Records that the terminal was taken over (raw mode is on; the screen modes
// are about to be written), and that the calling thread is the one that draws:
// a handover signal caught on another thread is passed on to it, so that a
// frame is never written while the terminal is being given back.
void note_taken_over(const Takeover& takeover) noexcept;

// Records that the terminal is given back (or being given back) the normal way.
// Returns whether it was taken over, so that only what was changed is undone.
bool note_given_back() noexcept;

// The settings raw mode replaced, once a takeover has been recorded.
const termios* saved_settings() noexcept;

// Async-signal-safe. While the terminal is taken over, or stopped with it
// given back: puts the saved settings back and writes
// sequences::restore_screen_modes in one write(2), and records it given back.
// Otherwise does nothing. Returns whether the terminal was held.
bool give_back_signal_safe() noexcept;

// Installs the handlers of TERMINATION_SIGNALS, SIGTSTP and SIGCONT (once;
// later calls do nothing):
// - a termination signal gives the terminal back (give_back_signal_safe),
//   resets the signal to SIG_DFL and raises it again, so the process ends by
//   that signal;
// - SIGTSTP gives the terminal back, stops the whole process group (so that
//   a script that started the program stops with it and the shell gets the
//   terminal back), and when continued takes the terminal again;
// - SIGCONT takes the terminal again if a stop gave it back (raw mode,
//   alternate screen, mouse capture, cursor hidden) and asks for a full
//   redraw (take_redraw_request).
void install_handover_signals();

// Ctrl+Z: gives the terminal back and stops the process group as SIGTSTP does;
// returns once the process is continued, with the terminal taken again and a
// full redraw asked for. Needs install_handover_signals.
void suspend();

// Whether the terminal was taken again after a stop since the last call: the
// screen was cleared, so the next frame must be written whole.
bool take_redraw_request() noexcept;

}  // namespace scanner::tui
