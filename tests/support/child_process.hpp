// Running the project's programs as child processes in tests: standard output
// (and standard error, when asked) read line by line through a pipe.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace scanner::test_support {

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts program with args. With merge_stderr, standard error comes through
    // the same pipe; otherwise it goes to stderr_file when one is given, else
    // stays the test's.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, bool merge_stderr = false,
                 const std::string& stderr_file = {}) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (merge_stderr) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        } else if (!stderr_file.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_ = fds[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output, without its line feed; empty at the end or after timeout.
    std::string read_line(Clock::duration timeout = std::chrono::seconds(10)) {
        return next_line(timeout).value_or("");
    }

    void send_signal(int signal_number) {
        if (pid_ > 0) kill(pid_, signal_number);
    }

    // Everything written until the program ends, and its exit status (-1 when
    // it did not exit normally).
    std::pair<std::string, int> wait_for_exit() {
        std::string all;
        for (auto line = next_line(std::chrono::seconds(10)); line;
             line = next_line(std::chrono::seconds(10))) {
            all += *line + "\n";
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return {all, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

private:
    // The next line, or nothing at the end of the output or after timeout.
    std::optional<std::string> next_line(Clock::duration timeout) {
        std::string line;
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            pollfd fd{output_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            char c = 0;
            if (left <= std::chrono::milliseconds(0) || poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
                read(output_, &c, 1) != 1) {
                return line.empty() ? std::nullopt : std::optional(line);
            }
            if (c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

}  // namespace scanner::test_support
