// Starts the Go QUIC test peer (build/quic-peer) on loopback for one test and
// collects the event lines it prints. Shared by the QUIC feed tests and benchmarks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace scanner::test_support {

class QuicPeerProcess {
public:
    // Starts the peer with the given options and message plan (one command a
    // line); throws when it does not come up within ten seconds.
    explicit QuicPeerProcess(std::vector<std::string> options, const std::string& plan = "") {
        char pattern[] = "/tmp/quic-peer-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        const std::string ca_path = directory_ + "/ca.pem";
        const std::string plan_path = directory_ + "/plan.txt";
        std::ofstream(plan_path) << plan;

        std::vector<std::string> arguments{SCANNER_BINARY_DIR "/quic-peer",
                                           "-listen",
                                           "127.0.0.1:0",
                                           "-ca-out",
                                           ca_path,
                                           "-plan",
                                           plan_path,
                                           "-exit-on-stdin-eof"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // The peer's standard input: this process holds the only write end, so
        // the peer exits when this process ends, even by a crash or a
        // sanitizer's halt, instead of living on with the test runner's pipe.
        int lifeline[2];
        if (pipe2(lifeline, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        lifeline_ = lifeline[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, lifeline[0], STDIN_FILENO);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_ends[1]);
        close(lifeline[0]);
        if (rc != 0) {
            close(pipe_ends[0]);
            close(lifeline_);
            throw std::runtime_error("cannot start quic-peer");
        }
        reader_ = std::thread([this, fd = pipe_ends[0]] { read_lines(fd); });

        auto first = wait_for_line("", std::chrono::seconds(10));
        if (!first) throw std::runtime_error("quic-peer did not report its port");
        port_ = static_cast<std::uint16_t>(std::stoi(*first));
        std::ifstream ca_file(ca_path);
        std::stringstream ca;
        ca << ca_file.rdbuf();
        ca_pem_ = ca.str();
    }

    QuicPeerProcess(const QuicPeerProcess&) = delete;
    QuicPeerProcess& operator=(const QuicPeerProcess&) = delete;

    ~QuicPeerProcess() {
        close(lifeline_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        reader_.join();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::uint16_t port() const { return port_; }
    // The peer's process, e.g. to read its CPU time.
    pid_t pid() const { return pid_; }
    std::string url() const { return "quic://127.0.0.1:" + std::to_string(port_); }
    // The peer's test CA, to inject as the client's trusted roots.
    const std::string& ca_pem() const { return ca_pem_; }

    // The first line from index `from` on that starts with prefix, waiting up
    // to timeout for it.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].starts_with(prefix)) {
                    found = lines_[i];
                    return true;
                }
            }
            return finished_;
        });
        return found;
    }

    // Every line that starts with prefix, so far.
    std::vector<std::string> lines_with(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const auto& line : lines_) {
            if (line.starts_with(prefix)) result.push_back(line);
        }
        return result;
    }

private:
    void read_lines(int fd) {
        std::string pending;
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                changed_.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    std::string directory_;
    pid_t pid_ = -1;
    int lifeline_ = -1;  // the write end of the peer's standard input
    std::uint16_t port_ = 0;
    std::string ca_pem_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool finished_ = false;
};

}  // namespace scanner::test_support
