#include "tui/input_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>

#include "tui/modes.hpp"

namespace scanner::tui {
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
    // The last read took all the room the decoder had, so more bytes may be
    // waiting in the terminal's buffer: they are read before any time-out is
    // judged.
    bool input_held_back = false;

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

namespace {

// Reads no more bytes than the decoder has room for, so no event is ever
// dropped; what does not fit stays in the terminal's buffer (and the terminal
// stops sending once that is full) until the caller has taken events.
TerminalResult<void> read_input(int input_fd, InputDecoder& decoder, bool& held_back) {
    char bytes[4096];
    const std::size_t request = std::min(sizeof bytes, decoder.input_room());
    if (request == 0) {
        held_back = true;
        return {};
    }
    const ssize_t count = ::read(input_fd, bytes, request);
    if (count > 0) {
        const std::string_view taken(bytes, static_cast<std::size_t>(count));
        if (held_back) {
            decoder.push_held_back(taken, InputDecoder::Clock::now());
        } else {
            decoder.push(taken, InputDecoder::Clock::now());
        }
        held_back = static_cast<std::size_t>(count) == request;
        return {};
    }
    if (count == 0) return std::unexpected(TerminalError{"Failed to read input: end of input"});
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(system_error("Failed to read input", errno));
    }
    return {};
}

}  // namespace

TerminalResult<std::optional<InputEvent>> InputReader::read_event(std::chrono::milliseconds timeout) {
    using Clock = InputDecoder::Clock;
    State& state = *state_;
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        Clock::time_point now = Clock::now();
        if (state.decoder.queued_events() > 0 || !state.input_held_back) {
            if (auto event = state.decoder.next(now)) return event;
        }
        if (state.input_held_back) {
            // The queue is empty: take what waited in the terminal before a
            // pending Esc or paste could be judged to have timed out.
            pollfd probe{state.input_fd, POLLIN, 0};
            if (::poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN)) {
                if (auto read = read_input(state.input_fd, state.decoder, state.input_held_back); !read) {
                    return std::unexpected(read.error());
                }
                continue;
            }
            state.input_held_back = false;
            continue;
        }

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
            if (auto read = read_input(state.input_fd, state.decoder, state.input_held_back); !read) {
                return std::unexpected(read.error());
            }
            continue;
        }
        if (ready == 0 && Clock::now() >= end) return state.decoder.next(Clock::now());
    }
}

}  // namespace scanner::tui
