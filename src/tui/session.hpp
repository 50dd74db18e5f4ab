// Taking the terminal over for the program's life and giving it back on every
// way out: quitting, an error, a signal from outside, and an internal fault.
#pragma once

#include <optional>

#include "tui/terminal.hpp"

namespace scanner::tui {

// Installs the fault hook, keeping the hooks it replaces: the std::terminate
// handler, and the dispositions of SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL.
// On a fault, while the terminal is taken over, the hook gives it back with
// give_back_signal_safe (raw mode off, sequences::restore_screen_modes written
// with write(2): only async-signal-safe calls), then hands the fault to the
// previous hook (the previous terminate handler, or the previous disposition
// with the signal raised again), which reports it on the normal screen. Also
// installs the handlers of the termination signals, SIGTSTP and SIGCONT
// (install_handover_signals), which give the terminal back the same way. Call
// once, before TerminalSession::take_over; later calls do nothing. Never removed.
void install_fault_restore();

// The terminal taken over: raw mode on standard input, the alternate screen and
// mouse capture, and the drawing surface on standard output. Destroying a
// session that still holds the terminal gives it back, best effort.
class TerminalSession {
public:
    // Raw mode on, alternate screen, mouse capture, flushed; then the surface.
    // The first error ends it and is returned, with whatever it had changed
    // already given back (after a failure at raw mode, nothing was changed).
    static TerminalResult<TerminalSession> take_over();

    TerminalSession(TerminalSession&& other) noexcept;
    TerminalSession& operator=(TerminalSession&&) = delete;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession();

    Surface& surface() { return *surface_; }

    // Raw mode off, main screen, mouse capture off, flushed; then the cursor
    // shown and the surface's cursor-hidden flag cleared. The first error ends
    // it and is returned; the terminal then counts as still held, so that
    // give_back_best_effort (or the destructor) tries every step again.
    TerminalResult<void> give_back();

    // The steps of give_back, each attempted whatever happened to the others,
    // errors ignored. Does nothing once the terminal is given back.
    void give_back_best_effort() noexcept;

private:
    explicit TerminalSession(Surface surface);

    std::optional<Surface> surface_;  // empty once moved from
    bool held_ = true;                // the terminal is still taken over by this session
};

}  // namespace scanner::tui
