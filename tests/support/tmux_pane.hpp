// Running programs in a real terminal for tests: one tmux server per pane, on
// its own socket, killed when the pane goes away.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace scanner::test_support {

struct CommandResult {
    std::string output;  // standard output and standard error together
    int status = -1;     // exit status, -1 when it did not exit normally
};

inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// wait_until at the pace for panes: each look at a pane runs the tmux client.
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait_until(condition, limit, std::chrono::milliseconds(20));
}

// One pane running a shell script, in a scratch folder of its own.
// The lines of a captured screen (or of any text), without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class TmuxPane {
public:
    explicit TmuxPane(const std::string& shell_script, int width = 100, int height = 30) {
        static int counter = 0;
        socket_ = "scanner-tui-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        dir_ = std::filesystem::temp_directory_path() / socket_;
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "pane.sh") << shell_script;
        started_ = run_command(tmux() + " new-session -d -x " + std::to_string(width) + " -y " +
                               std::to_string(height) + " 'sh " + (dir_ / "pane.sh").string() + "'")
                       .status == 0;
    }
    ~TmuxPane() {
        run_command(tmux() + " kill-server");
        std::filesystem::remove_all(dir_);
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    // A scratch folder the script may write into; removed with the pane.
    const std::filesystem::path& dir() const { return dir_; }

    // "alternate-screen cursor-visible mouse-reporting", each 0 or 1.
    std::string flags() const {
        std::string out =
            run_command(tmux() + " display -p '#{alternate_on} #{cursor_flag} #{mouse_any_flag}'").output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string content() const { return run_command(tmux() + " capture-pane -p").output; }
    bool shows(const std::string& text) const { return content().find(text) != std::string::npos; }
    // The terminal device of the pane, where a test can write behind the program's back.
    std::string tty() const {
        std::string out = run_command(tmux() + " display -p '#{pane_tty}'").output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void send_keys(const std::string& keys) const { run_command(tmux() + " send-keys " + keys); }
    // From now on, appends every byte the program writes to the pane to `file`.
    void copy_output_to(const std::filesystem::path& file) const {
        run_command(tmux() + " pipe-pane -o 'cat >> " + file.string() + "'");
    }
    void resize(int width, int height) const {
        run_command(tmux() + " resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
    }

private:
    std::string tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }
    std::string socket_;
    std::filesystem::path dir_;
    bool started_ = false;
};

}  // namespace scanner::test_support
