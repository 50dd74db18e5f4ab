/*
 * Keeps two cell buffers per terminal and sends the difference between them as one batch of bytes.
 * A caller draws into next_buffer(), then present() compares it with last_sent, writes, and swaps
 * the two. invalidate() and ring_bell() only note what the next present() must add. The state
 * lives on the heap, so moving a Surface leaves a reference to its buffer valid.
 */
#include "tui/terminal.hpp"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "tui/diff.hpp"
#include "tui/modes.hpp"

namespace scanner::tui {

TerminalResult<TerminalSize> query_terminal_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return std::unexpected(system_error("Failed to query the terminal size", errno));
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

struct Surface::State {
    int fd = -1;
    TerminalSize size;
    Buffer next;          // the frame being composed
    Buffer last_sent;     // what the terminal shows
    std::string pending;  // bytes that go out ahead of the next frame's cells
    std::string output;   // one frame's bytes, kept to reuse its capacity
    bool cursor_hidden = false;
    bool bell = false;  // a bell goes out with the next frame
};

TerminalResult<Surface> Surface::create(int fd) {
    auto size = query_terminal_size(fd);
    if (!size) return std::unexpected(size.error());
    Surface surface;
    surface.state_ = std::make_unique<State>();
    State& state = *surface.state_;
    state.fd = fd;
    state.size = *size;
    state.next.resize(size->width, size->height);
    state.last_sent.resize(size->width, size->height);
    return surface;
}

Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;

Surface::~Surface() {
    // A moved-from Surface has no state, so the pointer is tested before the flag.
    if (!state_ || !state_->cursor_hidden) return;
    if (auto shown = show_cursor(); !shown) {
        std::fprintf(stderr, "Failed to show the cursor: %s\n", shown.error().message.c_str());
    }
}

TerminalResult<void> Surface::autoresize() {
    auto size = query_terminal_size(state_->fd);
    if (!size) return std::unexpected(size.error());
    // An unchanged size leaves both buffers alone, including a frame already being composed.
    if (*size == state_->size) return {};
    state_->size = *size;
    state_->next.resize(size->width, size->height);
    state_->last_sent.resize(size->width, size->height);
    // The clear goes out with the next frame, in its single write.
    invalidate();
    return {};
}

void Surface::invalidate() {
    // The blank buffer must go together with the queued clear: it describes the screen as it will
    // be once the clear has run, which is what the diff starts from. Assigning rather than
    // appending means repeated calls still send one clear.
    state_->last_sent.reset();
    state_->pending = sequences::clear_screen;
}

void Surface::ring_bell() { state_->bell = true; }

Buffer& Surface::next_buffer() { return state_->next; }

TerminalResult<void> Surface::present() {
    State& state = *state_;
    state.output.clear();
    // The clear has to come ahead of the cells, or it would wipe the frame just drawn.
    state.output += state.pending;
    if (state.bell) state.output += sequences::bell;
    append_frame_diff(state.output, state.last_sent, state.next);
    state.output += sequences::hide_cursor;
    auto written = write_all(state.fd, state.output);
    // A failed write leaves the pending bytes, the bell and both buffers as they were, so the next
    // present() sends them again.
    if (!written) return written;
    state.pending.clear();
    state.bell = false;
    state.cursor_hidden = true;
    // The composed frame becomes the new baseline without copying cells. The older frame left in
    // next is then blanked, so each frame must be composed in full.
    std::swap(state.last_sent, state.next);
    state.next.reset();
    return {};
}

TerminalResult<void> Surface::show_cursor() {
    auto written = write_all(state_->fd, sequences::show_cursor);
    if (!written) return written;
    // Cleared only after a successful write, so the destructor tries again after a failure.
    state_->cursor_hidden = false;
    return {};
}

TerminalSize Surface::size() const { return state_->size; }

bool Surface::cursor_hidden() const { return state_->cursor_hidden; }

}  // namespace scanner::tui
