/*
 * Switches a terminal between raw mode and its earlier settings, and pushes bytes out to it in
 * full. Settings pass by value: enable_raw_mode hands back the ones it replaced, and the caller
 * must keep them for restore_terminal_mode, as no state is held here. write_all runs the
 * signal-safe loop and adds the error text, which allocates and so stays out of that loop.
 */
#include "tui/modes.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace scanner::tui {

TerminalError system_error(std::string_view what, int errno_value) {
    return TerminalError{std::string(what) + ": " + std::generic_category().message(errno_value)};
}

bool write_all_signal_safe(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            // After a partial write, only the tail is sent again: 4 of 10 bytes taken leaves 6.
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Sleeps without a time limit until there is room, instead of spinning on write. An
            // interrupted poll just leads to another attempt.
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

TerminalResult<void> write_all(int fd, std::string_view bytes) {
    if (!write_all_signal_safe(fd, bytes)) {
        // Saved first, since building the message could change errno. A write that returns 0 sets
        // no errno, so a zero is reported as EIO, not as success.
        const int error = errno;
        return std::unexpected(system_error("Failed to write to the terminal", error == 0 ? EIO : error));
    }
    return {};
}

TerminalResult<termios> enable_raw_mode(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        return std::unexpected(system_error("Failed to read the terminal settings", errno));
    }
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE masks the whole character-size field, so it must be cleared before CS8 is set.
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read blocks until at least one byte is there, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        return std::unexpected(system_error("Failed to switch the terminal to raw mode", errno));
    }
    return saved;
}

TerminalResult<void> restore_terminal_mode(int fd, const termios& saved) {
    if (::tcsetattr(fd, TCSANOW, &saved) != 0) {
        return std::unexpected(system_error("Failed to switch raw mode off", errno));
    }
    return {};
}

}  // namespace scanner::tui
