// Runs build/fault-probe in a real terminal (a tmux pane) and checks that the
// terminal is taken over while it runs and given back on every way out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/tmux_pane.hpp"
#include "tui/modes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using scanner::test_support::CommandResult;
using scanner::test_support::TmuxPane;
using scanner::test_support::wait_for;

CommandResult run(const std::string& command) { return scanner::test_support::run_command(command); }
std::string read_file(const fs::path& path) { return scanner::test_support::read_text_file(path); }

const std::string probe = std::string(SCANNER_BINARY_DIR) + "/fault-probe";

// Builds the shell script for the pane. The core limit of 0 keeps the crashing modes from leaving
// core files. The exit status is echoed directly after the probe, before another command can
// replace it. The terminal settings are saved before PROBE-DONE is printed, so a test that has
// seen that line can read a complete file. The final sleep keeps the pane open while the test
// looks at it.
std::string pane_script(const std::string& mode, const fs::path& dir, const std::string& redirect = "") {
    return "ulimit -c 0\n" + probe + " " + mode + " " + redirect + "\necho \"probe exit $?\"\nstty -a > " +
           (dir / "stty.txt").string() + "\necho PROBE-DONE\nsleep 120\n";
}

struct ExitCase {
    const char* name;
    const char* mode;
    // In tmux's notation, where C-c is Control and c.
    const char* keys;    // sent once the frame is on screen
    const char* report;  // expected in the pane afterwards
    bool clean_exit;
};

class TerminalRestore : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TerminalRestore, TerminalIsGivenBack) {
    const ExitCase& c = GetParam();
    // Process id and case name together keep cases that run at the same time out of each other's
    // files.
    const fs::path dir =
        fs::temp_directory_path() / ("scanner-tui-probe-" + std::to_string(::getpid()) + c.name);
    fs::create_directories(dir);
    {
        TmuxPane pane(pane_script(c.mode, dir));
        ASSERT_TRUE(pane.started());

        // Taken over: alternate screen, cursor hidden, mouse reporting on, frame drawn.
        ASSERT_TRUE(wait_for([&] { return pane.content().find("probe frame drawn") != std::string::npos; }))
            << pane.content();
        // Alternate screen, cursor shown, mouse reporting, with 1 for on.
        EXPECT_EQ(pane.flags(), "1 0 1");

        // Must wait for the frame: with the terminal still in line mode, C-c would raise an
        // interrupt instead of reaching the probe as a key.
        pane.send_keys(c.keys);
        ASSERT_TRUE(wait_for([&] { return pane.content().find("PROBE-DONE") != std::string::npos; }))
            << pane.content();

        // Given back: main screen, cursor shown, mouse off, line mode, report readable.
        EXPECT_EQ(pane.flags(), "0 1 0");
        const std::string content = pane.content();
        // The frame belonged to the alternate screen, so none of it may be left on the main one.
        EXPECT_EQ(content.find("probe frame drawn"), std::string::npos) << content;
        EXPECT_NE(content.find(c.report), std::string::npos) << content;
        // Compares two truth values, so it also fails when a crashing mode ends with status 0.
        // After an abort the shell reports 128 plus the signal number.
        EXPECT_EQ(content.find("probe exit 0") != std::string::npos, c.clean_exit) << content;
        const std::string stty = read_file(dir / "stty.txt");
        // stty puts a minus before a setting that is off, so the leading space tells icanon from
        // -icanon.
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        // The space after the word keeps echoe and echok from matching.
        EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
    }
    // Runs after the pane's block has ended, so the pane object is gone before its files are.
    fs::remove_all(dir);
}

// Control-C has to show up in the report as a character with a modifier and a normal exit. Abort
// and FaultSignal look for just the exit line, because those cases expect no message of their own.
INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalRestore,
                         ::testing::Values(ExitCase{"Quit", "quit", "q", "fault probe done: char q", true},
                                           ExitCase{"CtrlCIsAKeyNotAnInterrupt", "quit", "C-c",
                                                    "fault probe done: char c+Control", true},
                                           ExitCase{"Abort", "abort", "x", "probe exit", false},
                                           ExitCase{"UncaughtException", "throw", "x",
                                                    "what():  fault probe failure", false},
                                           ExitCase{"UncaughtExceptionOnAnotherThread", "thread", "x",
                                                    "fault probe failure on a worker thread", false},
                                           ExitCase{"FaultSignal", "segv", "x", "probe exit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalSetup, FailureAfterRawModeLeavesLineModeAndReports) {
    const fs::path dir =
        fs::temp_directory_path() / ("scanner-tui-probe-" + std::to_string(::getpid()) + "-setup");
    fs::create_directories(dir);
    {
        // Standard output is a file: raw mode goes on, then the size query fails.
        TmuxPane pane(pane_script("quit", dir, "> " + (dir / "out.txt").string()));
        ASSERT_TRUE(pane.started());
        ASSERT_TRUE(wait_for([&] { return pane.content().find("PROBE-DONE") != std::string::npos; }))
            << pane.content();
        const std::string content = pane.content();
        // The probe's standard output goes to the file, so text seen in the pane came by another
        // way, standard error.
        EXPECT_NE(content.find("Error: Failed to query the terminal size: "), std::string::npos) << content;
        EXPECT_NE(content.find("probe exit 1"), std::string::npos) << content;
        EXPECT_EQ(pane.flags(), "0 1 0");
        const std::string stty = read_file(dir / "stty.txt");
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        // The space after the word matters, since stty normally lists -echonl and -echoprt too.
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    }
    fs::remove_all(dir);
}

TEST(TerminalSetup, FailureAtRawModeChangesNothing) {
    // With /dev/null as input, reading the settings fails before anything is switched.
    const CommandResult result = run(probe + " quit < /dev/null");
    EXPECT_EQ(result.status, 1);
    // The whole output is compared, so even one escape sequence ahead of the message would fail.
    EXPECT_EQ(result.output, "Error: Failed to read the terminal settings: Inappropriate ioctl for device\n");
}

// A final h sets a mode and l resets it. Mode 25 is the visible cursor, hence the one h here and
// the one l in the batch below.
TEST(TerminalSetup, FaultBatchUndoesEveryScreenMode) {
    // Main screen, mouse reporting off in reverse order of switching on, cursor shown.
    EXPECT_EQ(scanner::tui::sequences::restore_screen_modes,
              "\x1b[?1049l\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?25h");
}

TEST(TerminalSetup, TakeOverBatchPutsEveryScreenModeBackAfterAStop) {
    // Alternate screen, mouse reporting on as at set-up, cursor hidden as a frame leaves it.
    EXPECT_EQ(scanner::tui::sequences::take_over_screen_modes,
              "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h\x1b[?25l");
}

}  // namespace
