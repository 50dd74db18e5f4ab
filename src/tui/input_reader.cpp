#include "tui/input_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "tui/modes.hpp"

namespace tui {
namespace {

// The write end of the open reader's pipe: the SIGWINCH handler can reach
// nothing but a global. -1 while no reader is open.
std::atomic<int> resize_notify_fd{-1};

void on_resize(int) {
    const int saved_errno = errno;
    const int fd = resize_notify_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe already says "resized"
    }
    errno = saved_errno;
}

}  // namespace

struct InputReader::State {
    int input_fd = -1;
    int resize_read_fd = -1;
    int resize_write_fd = -1;
    struct sigaction previous_action {};
    InputDecoder decoder;

    ~State() {
        ::sigaction(SIGWINCH, &previous_action, nullptr);
        resize_notify_fd.store(-1);
        ::close(resize_read_fd);
        ::close(resize_write_fd);
    }
};

TerminalResult<InputReader> InputReader::open(int input_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected(system_error("Failed to create the resize pipe", errno));
    }
    int expected = -1;
    if (!resize_notify_fd.compare_exchange_strong(expected, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::unexpected(TerminalError{"An input reader is already open"});
    }
    InputReader reader;
    reader.state_ = std::make_unique<State>();
    State& state = *reader.state_;
    state.input_fd = input_fd;
    state.resize_read_fd = fds[0];
    state.resize_write_fd = fds[1];

    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &action, &state.previous_action) != 0) {
        const int error = errno;
        ::sigaction(SIGWINCH, nullptr, &state.previous_action);
        return std::unexpected(system_error("Failed to watch terminal size changes", error));
    }
    return reader;
}

InputReader::InputReader(InputReader&&) noexcept = default;
InputReader& InputReader::operator=(InputReader&&) noexcept = default;
InputReader::~InputReader() = default;

TerminalResult<std::optional<InputEvent>> InputReader::read_event(std::chrono::milliseconds timeout) {
    using Clock = InputDecoder::Clock;
    State& state = *state_;
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        Clock::time_point now = Clock::now();
        if (auto event = state.decoder.next(now)) return event;

        // Wait no longer than the pending Esc or sequence needs to time out.
        Clock::time_point wait_until = end;
        if (const auto deadline = state.decoder.deadline()) wait_until = std::min(wait_until, *deadline);
        const auto wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(wait_until - now),
                                   std::chrono::milliseconds{0});

        pollfd fds[2] = {{state.input_fd, POLLIN, 0}, {state.resize_read_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(wait.count(), 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) continue;  // SIGWINCH: the pipe says so on the next poll
            return std::unexpected(system_error("Failed to wait for input", errno));
        }
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (::read(state.resize_read_fd, drained, sizeof drained) > 0) {
            }
            return InputEvent{ResizeEvent{}};
        }
        if (fds[0].revents & POLLNVAL)
            return std::unexpected(TerminalError{"Failed to read input: bad descriptor"});
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[4096];
            const ssize_t count = ::read(state.input_fd, bytes, sizeof bytes);
            if (count > 0) {
                state.decoder.push(std::string_view(bytes, static_cast<std::size_t>(count)), Clock::now());
                continue;
            }
            if (count == 0) return std::unexpected(TerminalError{"Failed to read input: end of input"});
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return std::unexpected(system_error("Failed to read input", errno));
            }
            continue;
        }
        if (ready == 0 && Clock::now() >= end) return state.decoder.next(Clock::now());
    }
}

}  // namespace tui
