// The running program: terminal, store, feed task and UI loop, from the parsed
// options to the exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "parse/options.hpp"
#include "runtime/runtime.hpp"
#include "tui/input.hpp"

namespace scanner::app {

// An error that ends the program after start-up, with the causes beneath it.
struct AppError {
    std::string message;
    std::vector<std::string> causes;
};

// The report written to standard error for an error after start-up:
// "Error: " and the message, then a "Caused by:" list when there are causes.
std::string error_report(const AppError& error);

struct ProgramOutcome {
    // 0 when the user quit, 1 after an error (reported on standard error).
    int exit_status = 0;
};

// Where a test can step in: on the UI thread, before each frame is composed
// and with each key event before it is handled (tests throw from them to check
// the UI thread's boundary); and the feed's trusted roots, which a test
// replaces with its own authority to run the whole program against a local
// peer. The program sets none.
struct LoopProbes {
    std::function<void()> before_frame;
    std::function<void(const tui::KeyEvent&)> before_key;
    std::optional<std::string> feed_trust_roots_pem;  // replaces the built-in web roots
};

// Installs the fault hook, takes the terminal over, creates the store, starts
// the one feed task on `runtime`, and runs the UI loop until the user quits.
// A key that asks for a repaint (Ctrl+L) has the next frame written whole; one
// that asks to suspend (Ctrl+Z) gives the terminal back and stops the process
// until it is continued, and the next frame is written whole again.
// The terminal is given back on every way out and the runtime is shut down
// (every worker joined) before returning. An exception that escapes composing
// a frame or handling input is an error after start-up like any other:
// "Error: " and its message on standard error, exit status 1.
ProgramOutcome run_program(const parse::Args& args, runtime::Runtime& runtime, const LoopProbes& probes = {});

}  // namespace scanner::app
