// The terminal itself: modes, size, output surface. Only this layer writes bytes
// to the terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tui/buffer.hpp"

namespace scanner::tui {

// A failed terminal operation, with the system's description.
struct TerminalError {
    std::string message;
};

template <class T>
using TerminalResult = std::expected<T, TerminalError>;

struct TerminalSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const TerminalSize&) const = default;
};

// The size of the terminal on `fd`.
TerminalResult<TerminalSize> query_terminal_size(int fd);

// The full-screen drawing surface on one output file descriptor: the buffer
// being composed, the one last sent, and the last known size. Frames are
// composed into next_buffer() and sent by present(), which writes only the
// cells that changed.
class Surface {
public:
    // Queries the size of the terminal on `fd`; a failed query is the error.
    static TerminalResult<Surface> create(int fd);

    Surface(Surface&&) noexcept;
    Surface& operator=(Surface&&) noexcept;
    // Shows the cursor if a frame hid it; reports a failure on standard error.
    ~Surface();

    // Queries the size; when it changed, resizes both buffers, clears the
    // terminal and blanks the last-sent buffer so the next frame goes out whole.
    TerminalResult<void> autoresize();

    // Forgets what the terminal shows: the next present() clears the screen
    // and writes every cell of its frame (a repaint on request, or after the
    // screen was lost to a stop).
    void invalidate();

    // Has the next present() sound the terminal bell (BEL) once, ahead of
    // the frame's cells; more calls before it still ring once.
    void ring_bell();

    // The buffer to compose the next frame into, blank and at the current size.
    Buffer& next_buffer();

    // Writes the changed cells, hides the cursor, flushes once, and keeps the
    // composed buffer as the last sent.
    TerminalResult<void> present();

    // Shows the cursor and clears the hidden flag.
    TerminalResult<void> show_cursor();

    TerminalSize size() const;

    // Whether a frame hid the cursor and nothing has shown it since.
    bool cursor_hidden() const;

private:
    Surface() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace scanner::tui
