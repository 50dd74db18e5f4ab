// The whole program on a pseudo-terminal, signalled from outside: the
// termination signals give the terminal back exactly as quitting does and end
// the process by the same signal; a stop (SIGTSTP or Ctrl+Z) gives it back
// and SIGCONT takes it again with the whole screen redrawn; a terminal that
// goes away ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scanner::test_support::Pty;

const std::string program = std::string(SCANNER_BINARY_DIR) + "/scanner-tui";

// What quitting writes last: main screen, mouse reporting off, cursor shown.
constexpr std::string_view RESTORE = "\x1b[?1049l\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?25h";
// What taking the terminal again writes: alternate screen, mouse on, cursor hidden.
constexpr std::string_view TAKE_OVER = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h\x1b[?25l";

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool is_raw(const termios& settings) { return (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

// scanner-tui on the slave side of a pseudo-terminal in line mode, in a
// process group of its own (so that a stop really stops it), its feed aimed at
// a closed loopback port. The test plays the terminal on the master side.
class ProgramOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        // No core file from SIGQUIT.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);

        termios cooked{};
        ::tcgetattr(pty_.slave(), &cooked);
        cooked.c_iflag |= ICRNL | IXON | BRKINT;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
        ::tcsetattr(pty_.slave(), TCSANOW, &cooked);
        ::tcgetattr(pty_.slave(), &line_mode_);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_adddup2(&actions, pty_.slave(), fd);
        }
        posix_spawn_file_actions_addclose(&actions, pty_.master());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal_number :
             {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGTTOU, SIGTTIN}) {
            sigaddset(&defaults, signal_number);
        }
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<std::string> args{program, "--url", "ws://127.0.0.1:9/api/ws/scanner"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ASSERT_EQ(spawned, 0) << program;

        ASSERT_TRUE(wait_for_output("tickstone", 0)) << output_;
        ::tcgetattr(pty_.slave(), &raw_mode_);
        ASSERT_TRUE(is_raw(raw_mode_));
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Reads what the program wrote, for up to `wait`.
    void read_output(std::chrono::milliseconds wait) {
        if (pty_.master() < 0) return;
        pollfd ready{pty_.master(), POLLIN, 0};
        char chunk[8192];
        while (::poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
            const ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
            if (n <= 0) break;
            output_.append(chunk, static_cast<std::size_t>(n));
            wait = 0ms;
        }
    }

    // Waits until `needle` was written at or after offset `from`.
    bool wait_for_output(std::string_view needle, std::size_t from) {
        const auto end = Clock::now() + 15s;
        while (Clock::now() < end) {
            read_output(20ms);
            if (output_.find(needle, from) != std::string::npos) return true;
        }
        return false;
    }

    // The program's next change of state (stopped, or ended), reading its
    // output meanwhile so that it never waits on a full terminal.
    std::optional<int> wait_for_status(std::chrono::milliseconds limit = 15s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            const pid_t changed = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
            if (changed == pid_) {
                if (!WIFSTOPPED(status)) pid_ = -1;
                read_output(50ms);
                return status;
            }
            read_output(20ms);
        }
        return std::nullopt;
    }

    termios slave_settings() const {
        termios now{};
        ::tcgetattr(pty_.slave(), &now);
        return now;
    }

    // Stops the program with `stop` (a signal sent, or a key typed) and
    // checks that it gave the terminal back, then continues it and checks
    // that it took the terminal again and redrew the whole screen.
    void stop_and_continue(const std::function<void()>& stop) {
        const std::size_t before_stop = output_.size();
        stop();
        const auto stopped = wait_for_status();
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(WIFSTOPPED(*stopped)) << *stopped;
        EXPECT_EQ(WSTOPSIG(*stopped), SIGTSTP);
        EXPECT_TRUE(output_.substr(before_stop).ends_with(RESTORE));
        EXPECT_TRUE(same_settings(slave_settings(), line_mode_));

        const std::size_t before_continue = output_.size();
        ASSERT_EQ(::kill(pid_, SIGCONT), 0);
        ASSERT_TRUE(wait_for_output(TAKE_OVER, before_continue)) << output_.substr(before_continue);
        const std::size_t taken = output_.find(TAKE_OVER, before_continue);
        // The next frame clears the screen and writes every cell again.
        ASSERT_TRUE(wait_for_output("\x1b[2J", taken));
        EXPECT_TRUE(wait_for_output("tickstone", output_.find("\x1b[2J", taken)));
        EXPECT_TRUE(same_settings(slave_settings(), raw_mode_));
    }

    Pty pty_{80, 24};
    pid_t pid_ = -1;
    std::string output_;
    termios line_mode_{};
    termios raw_mode_{};
};

TEST_F(ProgramOnPty, QuittingGivesTheTerminalBack) {
    const std::size_t before = output_.size();
    ASSERT_TRUE(pty_.type("q"));
    const auto ended = wait_for_status();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(*ended));
    EXPECT_EQ(WEXITSTATUS(*ended), 0);
    EXPECT_TRUE(output_.substr(before).ends_with(RESTORE));
    EXPECT_TRUE(same_settings(slave_settings(), line_mode_));
}

class TerminationSignal : public ProgramOnPty, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignal, GivesTheTerminalBackAsQuittingDoesAndEndsByTheSignal) {
    const int signal_number = GetParam();
    const std::size_t before = output_.size();
    ASSERT_EQ(::kill(pid_, signal_number), 0);
    const auto ended = wait_for_status();
    ASSERT_TRUE(ended);
    // A shell shows this as exit status 128 + the signal's number.
    ASSERT_TRUE(WIFSIGNALED(*ended)) << *ended;
    EXPECT_EQ(WTERMSIG(*ended), signal_number);
    EXPECT_TRUE(output_.substr(before).ends_with(RESTORE)) << output_.substr(before).size();
    EXPECT_TRUE(same_settings(slave_settings(), line_mode_));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ProgramOnPty, SigtstpGivesTheTerminalBackAndSigcontTakesItAgain) {
    stop_and_continue([&] { ::kill(pid_, SIGTSTP); });
    // Still running and still answering keys.
    const std::size_t before = output_.size();
    ASSERT_TRUE(pty_.type("q"));
    const auto ended = wait_for_status();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(*ended));
    EXPECT_EQ(WEXITSTATUS(*ended), 0);
    EXPECT_TRUE(output_.substr(before).ends_with(RESTORE));
    EXPECT_TRUE(same_settings(slave_settings(), line_mode_));
}

TEST_F(ProgramOnPty, CtrlZSuspendsLikeSigtstpTwiceOver) {
    stop_and_continue([&] { pty_.type("\x1a"); });
    stop_and_continue([&] { pty_.type("\x1a"); });
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto ended = wait_for_status();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFSIGNALED(*ended));
    EXPECT_EQ(WTERMSIG(*ended), SIGTERM);
    EXPECT_TRUE(same_settings(slave_settings(), line_mode_));
}

TEST_F(ProgramOnPty, CtrlZWhileSearchingDoesNotSuspend) {
    ASSERT_TRUE(pty_.type("/"));
    ASSERT_TRUE(wait_for_output("Search:", 0));
    ASSERT_TRUE(pty_.type("\x1a"));
    EXPECT_FALSE(wait_for_status(700ms));  // neither stopped nor ended
    EXPECT_TRUE(is_raw(slave_settings()));
}

TEST_F(ProgramOnPty, ATerminalThatGoesAwayEndsTheProgram) {
    pty_.close_master();
    const auto ended = wait_for_status(5s);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(WIFSTOPPED(*ended));
}

}  // namespace
