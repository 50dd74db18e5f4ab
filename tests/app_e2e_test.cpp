// The whole program in a real terminal (a tmux pane) against the local feed
// simulator: what the user sees, what the keys do, and the terminal given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/quic_peer_process.hpp"
#include "support/tmux_pane.hpp"

namespace {

using namespace std::chrono_literals;
using scanner::test_support::lines_of;
using scanner::test_support::QuicPeerProcess;
using scanner::test_support::read_text_file;
using scanner::test_support::TmuxPane;
using scanner::test_support::wait_for;

const std::string binary_dir = SCANNER_BINARY_DIR;

// Shell lines that start the simulator in the background and set URL to its
// address once it is listening.
std::string sim_lines(const std::string& scratch, const std::string& sim_options = "") {
    return binary_dir + "/scanner-sim --symbols 400 --rate 400 --seed 7 --ah-every 1 " + sim_options + " > " +
           scratch + "/sim.out &\nSIM=$!\necho $SIM > " + scratch + "/sim.pid\n" + "while [ ! -s " + scratch +
           "/sim.out ]; do sleep 0.05; done\n" + "URL=$(head -n 1 " + scratch + "/sim.out)\n";
}

// Starts the simulator in the background, runs the program against it with
// `options` (after `launcher`, a command that ends by running it), then
// records the exit status and the terminal settings.
std::string program_script(const std::string& options, const std::string& scratch,
                           const std::string& sim_options = "", const std::string& launcher = "") {
    return "ulimit -c 0\n" + sim_lines(scratch, sim_options) + launcher + binary_dir +
           "/scanner-tui --url \"$URL\" " + options + "\necho \"app exit $?\"\nkill $SIM\nstty -a > " +
           scratch + "/stty.txt\necho APP-DONE\nsleep 120\n";
}

// The symbol of each table row on screen (the first word after the border).
std::vector<std::string> visible_symbols(const std::string& screen) {
    std::vector<std::string> symbols;
    bool in_table = false;
    for (const std::string& line : lines_of(screen)) {
        if (line.find(" Sym ") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        if (line.find("1-9:tabs") != std::string::npos) break;
        // A capture taken while a frame is being drawn may hold a partial line.
        const auto border = line.find("│");
        if (border == std::string::npos) continue;
        std::istringstream words(line.substr(border + std::string("│").size()));
        std::string symbol;
        if (words >> symbol && symbol != "│") symbols.push_back(symbol);
    }
    return symbols;
}

void expect_terminal_given_back(const TmuxPane& pane, const std::string& scratch) {
    ASSERT_TRUE(wait_for([&] { return pane.shows("APP-DONE"); })) << pane.content();
    EXPECT_TRUE(pane.shows("app exit 0")) << pane.content();
    EXPECT_EQ(pane.flags(), "0 1 0");  // main screen, cursor shown, mouse reporting off
    const std::string stty = read_text_file(scratch + "/stty.txt");
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
}

class ProgramInTerminal : public ::testing::Test {
protected:
    void start(const std::string& options = "", int width = 100, int height = 30,
               const std::string& sim_options = "", const std::string& launcher = "") {
        make_scratch();
        pane_ = std::make_unique<TmuxPane>(program_script(options, scratch_, sim_options, launcher), width,
                                           height);
        ASSERT_TRUE(pane_->started());
    }
    // Runs `script` (made for the scratch folder it is given) in the pane.
    void start_script(const std::function<std::string(const std::string&)>& script, int width = 100,
                      int height = 30) {
        make_scratch();
        pane_ = std::make_unique<TmuxPane>(script(scratch_), width, height);
        ASSERT_TRUE(pane_->started());
    }
    void TearDown() override {
        pane_.reset();
        if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
    }
    const TmuxPane& pane() const { return *pane_; }

    std::string scratch_;
    std::unique_ptr<TmuxPane> pane_;

private:
    void make_scratch() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterized test's name
        scratch_ = ::testing::TempDir() + "scanner-e2e-" + std::to_string(::getpid()) + "-" + name;
        std::filesystem::create_directories(scratch_);
    }
};

TEST_F(ProgramInTerminal, ShowsTheLiveFeedAndQuitsCleanly) {
    start();
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    const std::string screen = pane().content();
    EXPECT_EQ(pane().flags(), "1 0 1");  // alternate screen, cursor hidden, mouse reporting on
    EXPECT_NE(screen.find("┌ tickstone Scanner ─"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" v0.9.338 (198c1037) ┘"), std::string::npos) << screen;
    EXPECT_NE(screen.find("│Sectors:  "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("│Sectors:  no data"), std::string::npos) << screen;
    EXPECT_NE(screen.find("│$ Leaders:  "), std::string::npos) << screen;
    EXPECT_NE(screen.find("│HOD Breaks:  "), std::string::npos) << screen;
    EXPECT_NE(
        screen.find(
            "│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]"),
        std::string::npos)
        << screen;
    EXPECT_NE(screen.find("1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/50"),
              std::string::npos)
        << screen;

    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
    EXPECT_FALSE(pane().shows("tickstone Scanner")) << pane().content();
}

// The key given on the command line is the program's own once it runs: its
// command line, which every local user can read, shows it overwritten.
TEST_F(ProgramInTerminal, TheApiKeyLeavesTheCommandLine) {
    start_script([](const std::string& scratch) {
        return "ulimit -c 0\n" + sim_lines(scratch, "--api-key k3y-0f-7h3-d4y") + "sh -c 'echo $$ > " +
               scratch + "/app.pid; exec " + binary_dir +
               "/scanner-tui --url \"$0\" --api-key k3y-0f-7h3-d4y' \"$URL\"\necho APP-DONE\nsleep 120\n";
    });
    // The simulator takes only that key: the program connected with it.
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    std::string pid = read_text_file(scratch_ + "/app.pid");
    pid.erase(pid.find_last_not_of("\n") + 1);
    ASSERT_FALSE(pid.empty());
    std::string command_line = read_text_file("/proc/" + pid + "/cmdline");
    std::replace(command_line.begin(), command_line.end(), '\0', ' ');
    EXPECT_EQ(command_line.find("k3y-0f-7h3-d4y"), std::string::npos) << command_line;
    EXPECT_NE(command_line.find("--api-key xxxxxxxxxxxxxx "), std::string::npos) << command_line;

    pane().send_keys("q");
    ASSERT_TRUE(wait_for([&] { return pane().shows("APP-DONE"); })) << pane().content();
}

TEST_F(ProgramInTerminal, DigitsSwitchTabs) {
    start();
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();

    // All: alphabetical by symbol bytes.
    pane().send_keys("8");
    ASSERT_TRUE(wait_for([&] {
        const auto symbols = visible_symbols(pane().content());
        return symbols.size() == 18 && std::is_sorted(symbols.begin(), symbols.end());
    })) << pane().content();

    // After hours: its own columns.
    pane().send_keys("9");
    ASSERT_TRUE(wait_for([&] { return pane().shows(" Sym     Last     Chg%     Prev     Vol      $Vol"); }))
        << pane().content();
    pane().send_keys("1");
    ASSERT_TRUE(wait_for([&] { return pane().shows(" RVol "); })) << pane().content();

    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

TEST_F(ProgramInTerminal, SearchIsLiveEnterKeepsItEscClearsIt) {
    start("", 120, 30);  // wide enough for the search indicator after the tabs
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    pane().send_keys("8");  // All: a stable order to pick a symbol from
    ASSERT_TRUE(wait_for([&] {
        const auto symbols = visible_symbols(pane().content());
        return symbols.size() == 18 && std::is_sorted(symbols.begin(), symbols.end());
    })) << pane().content();
    // The longest symbol on screen matches few other rows.
    const auto on_screen = visible_symbols(pane().content());
    const std::string symbol = *std::max_element(
        on_screen.begin(), on_screen.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });

    pane().send_keys("/");
    ASSERT_TRUE(wait_for([&] { return pane().shows("[9:AH]  Search: _"); })) << pane().content();
    std::string lower = symbol;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    pane().send_keys("-l '" + lower + "'");
    ASSERT_TRUE(wait_for([&] {
        const auto symbols = visible_symbols(pane().content());
        return pane().shows("Search: " + lower + "_") && !symbols.empty() &&
               std::find(symbols.begin(), symbols.end(), symbol) != symbols.end() && symbols.size() < 18;
    })) << pane().content();

    pane().send_keys("Enter");
    ASSERT_TRUE(wait_for([&] { return pane().shows("[9:AH]  Filter: " + lower); })) << pane().content();
    EXPECT_LT(visible_symbols(pane().content()).size(), 18u);

    pane().send_keys("Escape");
    ASSERT_TRUE(wait_for([&] {
        return !pane().shows("Filter:") && visible_symbols(pane().content()).size() == 18;
    })) << pane().content();

    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

TEST_F(ProgramInTerminal, ResizeRedrawsAtTheNewSize) {
    start("", 100, 30);
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    pane().resize(90, 40);
    ASSERT_TRUE(wait_for([&] {
        const auto lines = lines_of(pane().content());
        return visible_symbols(pane().content()).size() == 28 && lines.size() >= 40 &&
               lines[39].starts_with("└") && lines[39].ends_with("┘") && lines[0].ends_with("┐");
    })) << pane().content();
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

TEST_F(ProgramInTerminal, CtrlCQuitsWithStatusZero) {
    start();
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected"); })) << pane().content();
    pane().send_keys("C-c");
    expect_terminal_given_back(pane(), scratch_);
}

// The line of the screen that holds the tab bar: the eighth.
std::string tab_bar_line(const TmuxPane& pane) {
    const auto lines = lines_of(pane.content());
    return lines.size() > 7 ? lines[7] : std::string();
}

// `bar` as the tab-bar line of a terminal `width` columns wide shows it
// (every character of `bar` one column wide).
std::string bar_line(const std::string& bar, int width) {
    std::size_t columns = 0;
    for (const char byte : bar) columns += (static_cast<unsigned char>(byte) & 0xc0) != 0x80 ? 1 : 0;
    const std::size_t inner = static_cast<std::size_t>(width - 2);
    return "│" + bar + std::string(columns < inner ? inner - columns : 0, ' ') + "│";
}

struct NarrowCase {
    const char* name;
    int width;
    std::string first_tab;  // the bar on the first tab, nothing typed
    std::string searching;  // the bar on the after-hours tab while "abc" is typed
    std::string filtering;  // the same with "abc" kept as a filter
};

void PrintTo(const NarrowCase& c, std::ostream* out) { *out << c.name; }

class NarrowTerminal : public ProgramInTerminal, public ::testing::WithParamInterface<NarrowCase> {};

// Wherever the whole bar with its search text does not fit, the other tabs
// shrink to their digits, so the current tab and what is typed stay in sight.
TEST_P(NarrowTerminal, ShowsTheCurrentTabAndTheWholeSearch) {
    const NarrowCase& c = GetParam();
    start("", c.width, 30);
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    EXPECT_EQ(tab_bar_line(pane()), bar_line(c.first_tab, c.width));

    pane().send_keys("9");
    pane().send_keys("/");
    pane().send_keys("-l abc");
    ASSERT_TRUE(wait_for([&] { return tab_bar_line(pane()) == bar_line(c.searching, c.width); }))
        << pane().content();
    pane().send_keys("Enter");
    ASSERT_TRUE(wait_for([&] { return tab_bar_line(pane()) == bar_line(c.filtering, c.width); }))
        << pane().content();
    pane().send_keys("Escape");
    ASSERT_TRUE(wait_for([&] { return !pane().shows("Filter:"); })) << pane().content();
    pane().send_keys("1");  // (right after the Esc it would be Alt+1)
    ASSERT_TRUE(wait_for([&] { return tab_bar_line(pane()) == bar_line(c.first_tab, c.width); }))
        << pane().content();

    // A search longer than the line keeps its end in sight.
    std::string typed;
    for (int i = 0; i < 12; ++i)
        typed += "abcdefghi" + std::to_string(i % 10);  // wider than any of the widths
    pane().send_keys("/");
    pane().send_keys("-l " + typed);
    const std::size_t room = static_cast<std::size_t>(c.width - 2 - 10);  // "Search: ", "…" and "_"
    ASSERT_TRUE(wait_for([&] {
        return tab_bar_line(pane()) ==
               bar_line("Search: …" + typed.substr(typed.size() - room) + "_", c.width);
    })) << pane().content();

    pane().send_keys("Escape");
    ASSERT_TRUE(wait_for([&] { return !pane().shows("Search:"); })) << pane().content();
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

const std::string DIGITS_AH = "[1] [2] [3] [4] [5] [6] [7] [8] [9:AH]";
const std::string DIGITS_VOLUME = "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]";
const std::string FULL_BAR =
    "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";

INSTANTIATE_TEST_SUITE_P(Widths, NarrowTerminal,
                         ::testing::Values(NarrowCase{"At80", 80, DIGITS_VOLUME, DIGITS_AH + "  Search: abc_",
                                                      DIGITS_AH + "  Filter: abc"},
                                           NarrowCase{"At100", 100, FULL_BAR, DIGITS_AH + "  Search: abc_",
                                                      DIGITS_AH + "  Filter: abc"},
                                           NarrowCase{"At60", 60, DIGITS_VOLUME, DIGITS_AH + "  Search: abc_",
                                                      DIGITS_AH + "  Filter: abc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes written to the terminal behind the program's back stay on screen, as
// the program writes only what changed, until Ctrl+L has the whole screen
// written again.
TEST_F(ProgramInTerminal, CtrlLRepaintsTheWholeScreen) {
    start("", 100, 30);
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    {
        std::ofstream terminal(pane().tty());
        terminal << "\x1b[9;10HJUNKJUNK" << std::flush;  // on the blank line under the tab bar
    }
    ASSERT_TRUE(wait_for([&] { return pane().shows("JUNKJUNK"); })) << pane().content();
    std::this_thread::sleep_for(500ms);  // several frames
    ASSERT_TRUE(pane().shows("JUNKJUNK")) << pane().content();

    pane().send_keys("C-l");
    ASSERT_TRUE(wait_for([&] { return !pane().shows("JUNKJUNK"); })) << pane().content();
    EXPECT_EQ(tab_bar_line(pane()), bar_line(FULL_BAR, 100));
    EXPECT_EQ(lines_of(pane().content())[8], bar_line("", 100));
    EXPECT_EQ(visible_symbols(pane().content()).size(), 18u);

    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

TEST_F(ProgramInTerminal, QuestionMarkShowsTheKeysAndTheNextKeyOnlyClosesThem) {
    start("", 100, 33);
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 21; })) << pane().content();
    pane().send_keys("?");
    ASSERT_TRUE(wait_for([&] { return pane().shows("┌ Keys ─"); })) << pane().content();
    for (const char* listed : {"Normal mode", "Search mode", "Ctrl+L         redraw the whole screen",
                               "Ctrl+Z         suspend (fg resumes)", "?              show this help",
                               "q Ctrl+C       quit", " any key closes ┘"}) {
        EXPECT_TRUE(pane().shows(listed)) << listed << "\n" << pane().content();
    }
    EXPECT_EQ(tab_bar_line(pane()), bar_line(FULL_BAR, 100));  // the box leaves the tab bar in sight

    pane().send_keys("q");  // closes the help, does not quit
    ASSERT_TRUE(wait_for([&] { return !pane().shows("Keys"); })) << pane().content();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pane().flags(), "1 0 1");
    EXPECT_EQ(visible_symbols(pane().content()).size(), 21u);

    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

// In a shell with job control: Ctrl+Z gives the terminal back to the shell,
// which reports the stop; "fg" brings the program back on a whole new screen.
TEST_F(ProgramInTerminal, CtrlZSuspendsToTheShellAndFgResumes) {
    start_script([](const std::string& scratch) {
        return "set -m\nulimit -c 0\n" + sim_lines(scratch) + binary_dir + "/scanner-tui --url \"$URL\"\n" +
               "echo \"app stopped $?\"\nstty -a > " + scratch +
               "/stty-stopped.txt\necho SHELL-BACK\nread line\n" +
               "fg\necho \"app exit $?\"\nkill $SIM\nstty -a > " + scratch +
               "/stty.txt\necho APP-DONE\nsleep 120\n";
    });
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    pane().send_keys("C-z");
    ASSERT_TRUE(wait_for([&] { return pane().shows("SHELL-BACK"); })) << pane().content();
    EXPECT_TRUE(pane().shows("app stopped 148")) << pane().content();  // 128 + SIGTSTP
    EXPECT_EQ(pane().flags(), "0 1 0");
    const std::string stopped = read_text_file(scratch_ + "/stty-stopped.txt");
    EXPECT_EQ(stopped.find("-icanon"), std::string::npos) << stopped;
    EXPECT_EQ(stopped.find("-echo "), std::string::npos) << stopped;

    pane().send_keys("Enter");  // the script goes on to "fg"
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    EXPECT_EQ(pane().flags(), "1 0 1");
    EXPECT_TRUE(pane().shows("┌ tickstone Scanner ─")) << pane().content();
    EXPECT_EQ(tab_bar_line(pane()), bar_line(FULL_BAR, 100));

    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

// Started by a script, as scripts/run.sh starts it beside the simulator:
// Ctrl+Z stops the whole job (script, simulator and program), so the shell
// gets the terminal back, and "fg" continues all of them.
TEST_F(ProgramInTerminal, CtrlZUnderAScriptStopsTheWholeJobAndFgResumesIt) {
    start_script([](const std::string& scratch) {
        return "set -m\nulimit -c 0\ncat > " + scratch + "/job.sh <<'JOB'\n" + sim_lines(scratch) +
               binary_dir + "/scanner-tui --url \"$URL\"\necho \"inner exit $?\"\nkill $SIM\nJOB\n" +
               "bash " + scratch + "/job.sh\necho \"job stopped $?\"\nps -o stat= -p $(cat " + scratch +
               "/sim.pid) > " + scratch + "/sim-state.txt\necho SHELL-BACK\nread line\nfg\n" +
               "echo APP-DONE\nsleep 120\n";
    });
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    pane().send_keys("C-z");
    ASSERT_TRUE(wait_for([&] { return pane().shows("SHELL-BACK"); })) << pane().content();
    EXPECT_TRUE(pane().shows("job stopped 148")) << pane().content();  // 128 + SIGTSTP
    EXPECT_EQ(pane().flags(), "0 1 0");
    EXPECT_EQ(read_text_file(scratch_ + "/sim-state.txt").substr(0, 1), "T");  // the simulator stopped too

    pane().send_keys("Enter");  // the script goes on to "fg"
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    EXPECT_EQ(pane().flags(), "1 0 1");
    EXPECT_EQ(tab_bar_line(pane()), bar_line(FULL_BAR, 100));

    pane().send_keys("q");
    ASSERT_TRUE(wait_for([&] { return pane().shows("APP-DONE"); })) << pane().content();
    EXPECT_TRUE(pane().shows("inner exit 0")) << pane().content();
}

// A termination signal from outside: the terminal is given back as on quitting
// and the shell sees the status 128 + 15.
TEST_F(ProgramInTerminal, SigtermGivesTheTerminalBackWithStatus143) {
    const std::string pid_file = ::testing::TempDir() + "scanner-e2e-sigterm-" + std::to_string(::getpid());
    start("", 100, 30, "", "sh -c 'echo $$ > " + pid_file + "; exec \"$0\" \"$@\"' ");
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    const pid_t pid = std::stoi(read_text_file(pid_file));
    std::filesystem::remove(pid_file);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for([&] { return pane().shows("APP-DONE"); })) << pane().content();
    EXPECT_TRUE(pane().shows("app exit 143")) << pane().content();
    EXPECT_EQ(pane().flags(), "0 1 0");
    const std::string stty = read_text_file(scratch_ + "/stty.txt");
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
}

// The terminal goes away under the running program (its tmux server ends):
// the program ends too, promptly.
TEST_F(ProgramInTerminal, ATerminalThatGoesAwayEndsTheProgram) {
    const std::string pid_file = ::testing::TempDir() + "scanner-e2e-hangup-" + std::to_string(::getpid());
    start("", 100, 30, "", "sh -c 'echo $$ > " + pid_file + "; exec \"$0\" \"$@\"' ");
    ASSERT_TRUE(wait_for([&] { return visible_symbols(pane().content()).size() == 18; })) << pane().content();
    const pid_t pid = std::stoi(read_text_file(pid_file));
    std::filesystem::remove(pid_file);
    pane_.reset();
    EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5s));
}

TEST_F(ProgramInTerminal, UnreachableQuicFeedStaysDisconnectedAndQuitsPromptly) {
    // Nothing listens on the port: every attempt fails and is retried.
    start("--protocol quic --quic-url quic://127.0.0.1:9");
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Disconnected  │  0 symbols"); })) << pane().content();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(pane().shows("● Disconnected  │  0 symbols")) << pane().content();
    const auto asked = std::chrono::steady_clock::now();
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
}

// The program's own pause between attempts, end to end: the simulator closes
// each connection after a few messages, and the header shows Disconnected
// until the next attempt five seconds later.
TEST_F(ProgramInTerminal, ReconnectsFiveSecondsAfterTheServerCloses) {
    start("", 100, 30, "--close-after 8");
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Disconnected  │  "); })) << pane().content();
    const auto disconnected = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    const auto reconnected = std::chrono::steady_clock::now() - disconnected;
    EXPECT_GE(reconnected, 4500ms);  // the screen is polled: allow for a late first look
    EXPECT_LT(reconnected, 8s);
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

// A server process that stops (SIGSTOP: its kernel keeps the TCP connection
// up) must not leave "Connected" over frozen rows: the client's keep-alive
// ping goes unanswered, and the header turns Disconnected about 30 seconds
// after the last message (a ping after 15 s of silence, 15 s more for an
// answer). Once the server runs again, the next attempt connects.
TEST_F(ProgramInTerminal, AStoppedServerTurnsTheHeaderDisconnected) {
    start();
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    const int sim = std::stoi(read_text_file(scratch_ + "/sim.pid"));
    ASSERT_EQ(::kill(sim, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    const bool noticed = wait_for([&] { return pane().shows("● Disconnected  │  "); }, 45s);
    const auto disconnected_after = std::chrono::steady_clock::now() - stopped;
    ::kill(sim, SIGCONT);
    ASSERT_TRUE(noticed) << pane().content();
    EXPECT_GE(disconnected_after, 25s);
    EXPECT_LT(disconnected_after, 40s);
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

// The same over QUIC, for the whole program: loop-probe runs the real
// run_program with the local peer's test authority in place of the built-in
// roots. A stopped peer acknowledges none of the client's PINGs, and the idle
// time-out (30 s after the last packet) turns the header Disconnected.
TEST_F(ProgramInTerminal, AStoppedQuicServerTurnsTheHeaderDisconnected) {
    QuicPeerProcess peer({"-after-plan", "hold"},
                         R"(msg {"type":"snapshot","symbols":[{"sym":"QQQ","last":3,"vol":10,"hod":4,)"
                         R"("hodc":2,"dvol":30,"tc":5,"vpm":1}]})"
                         "\n");
    start_script([&](const std::string& scratch) {
        std::ofstream(scratch + "/ca.pem") << peer.ca_pem();
        return "ulimit -c 0\n" + binary_dir + "/loop-probe quic-feed " + peer.url() + " " + scratch +
               "/ca.pem\necho \"app exit $?\"\nstty -a > " + scratch +
               "/stty.txt\necho APP-DONE\nsleep 120\n";
    });
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  1 symbols"); })) << pane().content();
    ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    const bool noticed = wait_for([&] { return pane().shows("● Disconnected  │  "); }, 50s);
    const auto disconnected_after = std::chrono::steady_clock::now() - stopped;
    ::kill(peer.pid(), SIGCONT);
    ASSERT_TRUE(noticed) << pane().content();
    EXPECT_GE(disconnected_after, 25s);
    EXPECT_LT(disconnected_after, 40s);
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Connected  │  "); })) << pane().content();
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
}

// The program with a system resolver that hangs: the preloaded stand-in
// (tests/support/slow_resolver.cpp) blocks every lookup of a name under
// "slow.invalid" for a minute and notes it in the file "blocked" first. The
// script records the exit status and the terminal settings after the program.
std::string hung_lookup_script(const std::string& options, const std::string& scratch) {
    // An AddressSanitizer build wants its runtime loaded first; the stand-in
    // only needs to come before the C library.
    return "ulimit -c 0\nASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "
           "SCANNER_SLOW_RESOLVER_MARK=" +
           scratch + "/blocked LD_PRELOAD=" + SCANNER_SLOW_RESOLVER + " " + binary_dir + "/scanner-tui " +
           options + "\necho \"app exit $?\"\nstty -a > " + scratch + "/stty.txt\necho APP-DONE\nsleep 120\n";
}

struct HungLookupCase {
    const char* name;
    const char* options;
};

void PrintTo(const HungLookupCase& c, std::ostream* out) { *out << c.name; }

class QuitWhileTheLookupHangs : public ProgramInTerminal,
                                public ::testing::WithParamInterface<HungLookupCase> {};

// The connection attempt is stuck in the name lookup, which will not return
// for a minute: "q" still ends the program at once, with status 0 and the
// terminal given back. The program ends by returning from main after joining
// every worker, so nothing of it can be waiting in the lookup.
TEST_P(QuitWhileTheLookupHangs, QuitsAtOnce) {
    start_script([](const std::string& scratch) { return hung_lookup_script(GetParam().options, scratch); });
    const std::string blocked = scratch_ + "/blocked";
    ASSERT_TRUE(wait_for([&] { return !read_text_file(blocked).empty(); })) << pane().content();
    ASSERT_TRUE(wait_for([&] { return pane().shows("● Disconnected  │  0 symbols"); })) << pane().content();
    std::this_thread::sleep_for(300ms);  // well inside the lookup's minute
    EXPECT_NE(read_text_file(blocked).find(".slow.invalid"), std::string::npos);

    const auto asked = std::chrono::steady_clock::now();
    pane().send_keys("q");
    expect_terminal_given_back(pane(), scratch_);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, QuitWhileTheLookupHangs,
    ::testing::Values(HungLookupCase{"Quic", "--protocol quic --quic-url quic://feed.slow.invalid:4433"},
                      HungLookupCase{"WebSocket", "--url wss://feed.slow.invalid/api/ws/scanner"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
