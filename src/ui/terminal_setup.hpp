// Taking the terminal over at start-up and giving it back on every way out:
// quitting, an error, and an internal fault.
#pragma once

#include <string_view>

#include "tui/terminal.hpp"

namespace scanner::ui {

// Installs the fault hook, keeping the hooks it replaces: the std::terminate
// handler, and the dispositions of SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL.
// On a fault, while the terminal is taken over, the hook gives it back with
// tui::give_back_signal_safe (raw mode off, tui::sequences::restore_screen_modes
// written with write(2): only async-signal-safe calls), then hands the fault to
// the previous hook (the previous terminate handler, or the previous
// disposition with the signal raised again), which reports it on the normal
// screen. Also installs the terminal layer's handlers of the termination
// signals, SIGTSTP and SIGCONT (tui::install_handover_signals), which give the
// terminal back the same way. Call once, before setup_terminal; later calls do
// nothing. Never removed.
void install_fault_restore();

// Raw mode on (standard input), alternate screen, mouse capture, flushed; then
// the drawing surface on standard output. The first error ends it and is
// returned; after a failure past raw mode, the caller restores with
// restore_terminal_best_effort.
tui::TerminalResult<tui::Surface> setup_terminal();

// Raw mode off, main screen, mouse capture off, flushed; then the cursor is
// shown and the surface's cursor-hidden flag cleared. The first error ends it
// and is returned.
tui::TerminalResult<void> restore_terminal(tui::Surface& surface);

// The steps of restore_terminal, each attempted whatever happened to the
// others, errors ignored. Only what set-up changed is put back: when set-up
// failed at raw mode, nothing is written. `surface` may be null (set-up failed
// before it existed).
void restore_terminal_best_effort(tui::Surface* surface) noexcept;

}  // namespace scanner::ui
