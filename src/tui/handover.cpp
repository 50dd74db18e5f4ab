#include "tui/handover.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "tui/modes.hpp"

namespace scanner::tui {
namespace {

// Where the terminal stands, as the handlers see it.
enum class Held : int {
    Untouched,  // never taken over, or given back
    TakenOver,  // raw mode and the screen modes in force
    Suspended,  // given back for a stop; taken again on continuing
};

// The few globals a handler can reach: written once the terminal is taken
// over (before the screen modes go out), read by the handlers.
Takeover recorded{};
std::atomic<bool> recorded_once{false};
std::atomic<Held> held{Held::Untouched};
std::atomic<pthread_t> drawing_thread{};
std::atomic<bool> redraw_requested{false};
std::atomic<bool> handlers_installed{false};
struct sigaction stop_action {};

// Every signal this file handles: blocked while one of its handlers runs, so
// that they never interleave.
sigset_t handover_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : TERMINATION_SIGNALS) sigaddset(&set, signal_number);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// Async-signal-safe: raw mode and the screen modes again, after a stop.
void take_back_signal_safe() noexcept {
    Held expected = Held::Suspended;
    if (!held.compare_exchange_strong(expected, Held::TakenOver)) return;
    ::tcsetattr(recorded.input_fd, TCSANOW, &recorded.raw);
    write_all_signal_safe(recorded.output_fd, sequences::take_over_screen_modes);
    redraw_requested.store(true);
}

// Async-signal-safe: gives the terminal back for a stop, to be taken again on
// continuing.
void give_back_for_stop() noexcept {
    Held expected = Held::TakenOver;
    if (!held.compare_exchange_strong(expected, Held::Suspended)) return;
    ::tcsetattr(recorded.input_fd, TCSANOW, &recorded.saved);
    write_all_signal_safe(recorded.output_fd, sequences::restore_screen_modes);
}

// A handover signal caught on a thread other than the drawing one goes on to
// the drawing thread, so that no frame is written while the terminal is given
// back (the drawing thread is the one giving it back). Returns whether it was
// passed on.
bool passed_to_drawing_thread(int signal_number) noexcept {
    if (held.load() == Held::Untouched) return false;
    const pthread_t drawer = drawing_thread.load();
    if (pthread_equal(drawer, pthread_self())) return false;
    return pthread_kill(drawer, signal_number) == 0;
}

// Lets `signal_number` through on this thread and raises it: the default
// action (ending or stopping the process) happens before raise returns.
void raise_unblocked(int signal_number) noexcept {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
}

void on_termination_signal(int signal_number) {
    const int saved_errno = errno;
    if (!passed_to_drawing_thread(signal_number)) {
        give_back_signal_safe();
        ::signal(signal_number, SIG_DFL);
        raise_unblocked(signal_number);  // ends the process here
    }
    errno = saved_errno;
}

// Stops the whole process group, this process with it, as a shell's own
// stop would: under a script that started this program (and, say, a feed
// simulator beside it), the shell gets the terminal back only once every
// process of the job has stopped, and "fg" continues them all. Returns once
// this process is continued.
void stop_process_group() noexcept {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    if (::kill(0, SIGTSTP) != 0) ::raise(SIGTSTP);
}

void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    if (!passed_to_drawing_thread(signal_number)) {
        give_back_for_stop();
        ::signal(SIGTSTP, SIG_DFL);
        stop_process_group();
        // Continued (or never stopped: an orphaned process group ignores the
        // stop): back to this handler, and the terminal taken again.
        ::sigaction(SIGTSTP, &stop_action, nullptr);
        take_back_signal_safe();
    }
    errno = saved_errno;
}

void on_continue_signal(int signal_number) {
    const int saved_errno = errno;
    if (!passed_to_drawing_thread(signal_number)) take_back_signal_safe();
    errno = saved_errno;
}

void install(int signal_number, void (*handler)(int), struct sigaction* installed = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handover_set();
    action.sa_flags = SA_RESTART;
    if (installed != nullptr) *installed = action;  // kept before the handler can need it
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void note_taken_over(const Takeover& takeover) noexcept {
    recorded_once.store(false);
    recorded = takeover;
    drawing_thread.store(pthread_self());
    recorded_once.store(true);
    held.store(Held::TakenOver);
}

bool note_given_back() noexcept { return held.exchange(Held::Untouched) != Held::Untouched; }

const termios* saved_settings() noexcept { return recorded_once.load() ? &recorded.saved : nullptr; }

bool give_back_signal_safe() noexcept {
    const Held was = held.exchange(Held::Untouched);
    if (was == Held::Untouched) return false;
    // A stop already gave the terminal back; the settings again do no harm.
    ::tcsetattr(recorded.input_fd, TCSANOW, &recorded.saved);
    if (was == Held::TakenOver) write_all_signal_safe(recorded.output_fd, sequences::restore_screen_modes);
    return true;
}

void install_handover_signals() {
    if (handlers_installed.exchange(true)) return;
    for (const int signal_number : TERMINATION_SIGNALS) install(signal_number, on_termination_signal);
    install(SIGTSTP, on_stop_signal, &stop_action);
    install(SIGCONT, on_continue_signal);
}

void suspend() { ::raise(SIGTSTP); }

bool take_redraw_request() noexcept { return redraw_requested.exchange(false); }

}  // namespace scanner::tui
