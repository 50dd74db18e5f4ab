// Reading input events from the terminal: bytes from the input descriptor go
// through an InputDecoder; a change of terminal size (SIGWINCH) comes out as a
// ResizeEvent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "tui/input.hpp"
#include "tui/terminal.hpp"

namespace scanner::tui {

class InputReader {
public:
    // Reads from `input_fd` (standard input in the program) and installs the
    // SIGWINCH watch. Only one reader may exist at a time: opening a second
    // one is an error.
    static TerminalResult<InputReader> open(int input_fd);

    InputReader(InputReader&&) noexcept;
    InputReader& operator=(InputReader&&) noexcept;
    // Puts back the SIGWINCH disposition it replaced.
    ~InputReader();

    // Waits up to `timeout` for the next event and returns it, or nothing when
    // none came in time. A pending Esc or incomplete sequence is resolved when
    // its time-out passes, within the wait. The end of the input (EOF) and
    // read or wait failures are errors.
    TerminalResult<std::optional<InputEvent>> read_event(std::chrono::milliseconds timeout);

private:
    InputReader() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace scanner::tui
