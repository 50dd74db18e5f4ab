// Runs the real program and checks what it writes and how it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "support/expected_help.hpp"

// POSIX leaves it to the program to declare this; passing it to posix_spawn gives the child the
// same environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when killed or not started
};

// Runs build/scanner-tui with `arguments`, stdin from /dev/null, collecting both
// outputs; gives up (killing it) after 20 seconds.
RunResult run_program(const std::vector<std::string>& arguments) {
    const std::string program = std::string(SCANNER_BINARY_DIR) + "/scanner-tui";
    // posix_spawn wants pointers to non-const char. They point into `program` and `arguments`,
    // which both outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument list must end with a null pointer.
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the pipe ends from surviving in the child; the copies made by dup2 on 1
    // and 2 do not inherit the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    // Returns an error number, not -1. Anything but 0 means there is no child to read from or wait
    // for.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, otherwise the reads below would not see end of file
    // after the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    if (spawned == 0) {
        // Both pipes are watched together. Draining one to its end first could leave the child
        // blocked on the other once that pipe is full.
        std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
        std::array<std::string*, 2> sinks{&result.out, &result.err};
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int open_count = 2;
        while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
            // The 100 ms limit lets the loop look at the deadline even while the child is silent.
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    // End of file or a read error finishes this stream. poll ignores negative
                    // descriptors; the real one is still in the pipe array and is closed at the
                    // end.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        if (open_count > 0) kill(pid, SIGKILL);
        int wait_status = 0;
        waitpid(pid, &wait_status, 0);
        // A child ended by a signal has no exit status, so the result stays -1.
        if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
}

constexpr std::string_view HELP_SCREEN = scanner::test_support::EXPECTED_HELP_SCREEN;

TEST(Program, VersionGoesToStandardOutput) {
    for (const char* flag : {"--version", "-V"}) {
        const RunResult result = run_program({flag});
        EXPECT_EQ(result.status, 0) << flag;
        EXPECT_EQ(result.out, "scanner-tui 0.9.338 (198c1037)\n") << flag;
        EXPECT_EQ(result.err, "") << flag;
    }
}

// A --url given before --help must not change the outcome: the help is printed and the status is
// 0.
TEST(Program, HelpGoesToStandardOutput) {
    const RunResult result = run_program({"--url", "wss://127.0.0.1/x", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, HELP_SCREEN);
    EXPECT_EQ(result.err, "");
}

TEST(Program, OptionErrorGoesToStandardErrorWithStatusTwo) {
    // The value is 2^64, one more than the largest 64-bit unsigned number.
    const RunResult result = run_program({"--max-rows=18446744073709551616"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "error: invalid value '18446744073709551616' for '--max-rows <MAX_ROWS>': "
              "number too large to fit in target type\n"
              "\n"
              "Usage: scanner-tui [OPTIONS]\n"
              "\n"
              "For more information, try '--help'.\n");
}

TEST(Program, InvalidUtf8ArgumentIsAnOptionError) {
    // The byte 0xFF cannot occur in UTF-8. The expected message does not name the argument that
    // holds it.
    const RunResult result = run_program({"--api-key", "k\xff"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "error: invalid UTF-8 was detected in one or more arguments\n"
              "\n"
              "Usage: scanner-tui [OPTIONS]\n"
              "\n"
              "For more information, try '--help'.\n");
}

}  // namespace
