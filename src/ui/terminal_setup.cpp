#include "ui/terminal_setup.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "tui/handover.hpp"
#include "tui/modes.hpp"

namespace scanner::ui {
namespace {

constexpr std::array<int, 5> FAULT_SIGNALS = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// What the fault hook keeps of the hooks it replaced. A signal handler can
// reach nothing but globals: written once at installation, read by the hook.
std::atomic<bool> fault_hook_installed{false};
std::terminate_handler previous_terminate = nullptr;
std::array<struct sigaction, FAULT_SIGNALS.size()> previous_actions{};

// Async-signal-safe: the terminal layer's one way back from a handler. Does
// nothing unless the terminal is taken over, so a fault before set-up or after
// restoration writes nothing, and a terminate that goes on to abort restores
// only once.
void restore_after_fault() noexcept { tui::give_back_signal_safe(); }

void on_fault_signal(int signal_number) {
    restore_after_fault();
    // Put the previous disposition back and raise the signal again. It stays
    // blocked until this handler returns, and then the previous disposition
    // handles it (for a hardware fault, the faulting instruction also runs
    // again under it).
    for (std::size_t i = 0; i < FAULT_SIGNALS.size(); ++i) {
        if (FAULT_SIGNALS[i] == signal_number) ::sigaction(signal_number, &previous_actions[i], nullptr);
    }
    ::raise(signal_number);
}

[[noreturn]] void on_terminate() {
    restore_after_fault();
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

tui::TerminalResult<void> write_sequences(std::string_view first, std::string_view second) {
    std::fflush(stdout);  // anything printed through stdio goes out first
    std::string batch;
    batch += first;
    batch += second;
    return tui::write_all(STDOUT_FILENO, batch);
}

tui::TerminalResult<void> raw_mode_off() {
    const termios* saved = tui::saved_settings();
    if (saved == nullptr) return {};
    return tui::restore_terminal_mode(STDIN_FILENO, *saved);
}

}  // namespace

void install_fault_restore() {
    if (fault_hook_installed.exchange(true)) return;
    tui::install_handover_signals();
    previous_terminate = std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < FAULT_SIGNALS.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = on_fault_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(FAULT_SIGNALS[i], &action, &previous_actions[i]);
    }
}

tui::TerminalResult<tui::Surface> setup_terminal() {
    auto saved = tui::enable_raw_mode(STDIN_FILENO);
    if (!saved) return std::unexpected(saved.error());
    termios raw{};
    ::tcgetattr(STDIN_FILENO, &raw);
    tui::note_taken_over(tui::Takeover{STDIN_FILENO, STDOUT_FILENO, *saved, raw});

    if (auto written =
            write_sequences(tui::sequences::enter_alternate_screen, tui::sequences::enable_mouse_capture);
        !written) {
        return std::unexpected(written.error());
    }
    return tui::Surface::create(STDOUT_FILENO);
}

tui::TerminalResult<void> restore_terminal(tui::Surface& surface) {
    if (auto off = raw_mode_off(); !off) return off;
    if (auto written =
            write_sequences(tui::sequences::leave_alternate_screen, tui::sequences::disable_mouse_capture);
        !written) {
        return written;
    }
    tui::note_given_back();
    return surface.show_cursor();
}

void restore_terminal_best_effort(tui::Surface* surface) noexcept {
    // Only what set-up changed is put back: after a failure at raw mode, nothing.
    if (tui::note_given_back()) {
        (void)raw_mode_off();
        (void)write_sequences(tui::sequences::leave_alternate_screen, tui::sequences::disable_mouse_capture);
        if (surface == nullptr) (void)tui::write_all(STDOUT_FILENO, tui::sequences::show_cursor);
    }
    if (surface != nullptr) (void)surface->show_cursor();
}

}  // namespace scanner::ui
