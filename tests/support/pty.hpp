// A pseudo-terminal in raw mode for tests: the program side is the slave, the
// test plays the terminal on the master.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scanner::test_support {

class Pty {
public:
    explicit Pty(std::uint16_t width = 80, std::uint16_t height = 24) {
        winsize size{};
        size.ws_col = width;
        size.ws_row = height;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int slave() const { return slave_; }
    int master() const { return master_; }

    // The terminal goes away: the program side sees a hang-up.
    void close_master() {
        ::close(master_);
        master_ = -1;
    }

    void set_size(std::uint16_t width, std::uint16_t height) {
        winsize size{};
        size.ws_col = width;
        size.ws_row = height;
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

    // Sends bytes as if typed at the terminal; false if they were not all taken.
    bool type(std::string_view bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Sends all the bytes, waiting while the terminal's input buffer is full
    // (so call it on a thread of its own when the reader is the same thread);
    // false on a write error.
    bool type_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything written so far: reads until nothing more arrives for a short while.
    std::string drain() {
        std::string out;
        char chunk[4096];
        pollfd wait{master_, POLLIN, 0};
        while (::poll(&wait, 1, 100) > 0) {
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace scanner::test_support
