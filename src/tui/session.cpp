#include "tui/session.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "tui/handover.hpp"
#include "tui/modes.hpp"

namespace scanner::tui {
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
void restore_after_fault() noexcept { give_back_signal_safe(); }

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

TerminalResult<void> write_sequences(std::string_view first, std::string_view second) {
    std::fflush(stdout);  // anything printed through stdio goes out first
    std::string batch;
    batch += first;
    batch += second;
    return write_all(STDOUT_FILENO, batch);
}

TerminalResult<void> raw_mode_off() {
    const termios* saved = saved_settings();
    if (saved == nullptr) return {};
    return restore_terminal_mode(STDIN_FILENO, *saved);
}

// Gives back what take_over changed, each step attempted whatever happened to
// the others. Only what it changed: after a failure at raw mode, nothing.
void give_back_what_was_taken(Surface* surface) noexcept {
    if (note_given_back()) {
        (void)raw_mode_off();
        (void)write_sequences(sequences::leave_alternate_screen, sequences::disable_mouse_capture);
        if (surface == nullptr) (void)write_all(STDOUT_FILENO, sequences::show_cursor);
    }
    if (surface != nullptr) (void)surface->show_cursor();
}

}  // namespace

void install_fault_restore() {
    if (fault_hook_installed.exchange(true)) return;
    install_handover_signals();
    previous_terminate = std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < FAULT_SIGNALS.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = on_fault_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(FAULT_SIGNALS[i], &action, &previous_actions[i]);
    }
}

TerminalResult<TerminalSession> TerminalSession::take_over() {
    auto saved = enable_raw_mode(STDIN_FILENO);
    if (!saved) return std::unexpected(saved.error());
    termios raw{};
    ::tcgetattr(STDIN_FILENO, &raw);
    note_taken_over(Takeover{STDIN_FILENO, STDOUT_FILENO, *saved, raw});

    if (auto written = write_sequences(sequences::enter_alternate_screen, sequences::enable_mouse_capture);
        !written) {
        give_back_what_was_taken(nullptr);
        return std::unexpected(written.error());
    }
    auto surface = Surface::create(STDOUT_FILENO);
    if (!surface) {
        give_back_what_was_taken(nullptr);
        return std::unexpected(surface.error());
    }
    return TerminalSession(std::move(*surface));
}

TerminalSession::TerminalSession(Surface surface) : surface_(std::move(surface)) {}

TerminalSession::TerminalSession(TerminalSession&& other) noexcept
    : surface_(std::move(other.surface_)), held_(std::exchange(other.held_, false)) {}

TerminalSession::~TerminalSession() { give_back_best_effort(); }

TerminalResult<void> TerminalSession::give_back() {
    if (!held_) return {};
    if (auto off = raw_mode_off(); !off) return off;
    if (auto written = write_sequences(sequences::leave_alternate_screen, sequences::disable_mouse_capture);
        !written) {
        return written;
    }
    note_given_back();
    held_ = false;
    return surface_->show_cursor();
}

void TerminalSession::give_back_best_effort() noexcept {
    if (!held_) return;
    held_ = false;
    give_back_what_was_taken(surface_ ? &*surface_ : nullptr);
}

}  // namespace scanner::tui
