// What the user may ask for beyond the tabs, in a real terminal (a tmux pane)
// against the local feed simulator: the alerts pane and its bell, a column as
// the order, a symbol's whole row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_pane.hpp"

namespace {

using namespace std::chrono_literals;
using scanner::test_support::lines_of;
using scanner::test_support::read_text_file;
using scanner::test_support::TmuxPane;
using scanner::test_support::wait_for;

const std::string binary_dir = SCANNER_BINARY_DIR;

// The simulator in the background, the program against it, and after it the
// exit status.
std::string program_script(const std::string& scratch, const std::string& sim_options = "") {
    return "ulimit -c 0\n" + binary_dir + "/scanner-sim --symbols 400 --rate 400 --seed 7 --ah-every 1 " +
           sim_options + " > " + scratch + "/sim.out &\nSIM=$!\nwhile [ ! -s " + scratch +
           "/sim.out ]; do sleep 0.05; done\nURL=$(head -n 1 " + scratch + "/sim.out)\n" + binary_dir +
           "/scanner-tui --url \"$URL\"\necho \"app exit $?\"\nkill $SIM\necho APP-DONE\nsleep 120\n";
}

// The words after the body's left border on one line.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    const auto border = line.find("│");
    if (border == std::string::npos) return words;
    std::istringstream in(line.substr(border + std::string("│").size()));
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The table's rows on screen: the lines between its column header and the
// alerts pane's title or the footer.
std::vector<std::vector<std::string>> table_rows(const std::string& screen) {
    std::vector<std::vector<std::string>> rows;
    bool in_table = false;
    for (const std::string& line : lines_of(screen)) {
        if (line.find(" Sym ") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        if (line.find("1-9:tabs") != std::string::npos || line.find("─ Alerts ─") != std::string::npos) break;
        auto words = words_of(line);
        if (!words.empty() && words.front() != "│") rows.push_back(std::move(words));
    }
    return rows;
}

// The alerts pane's lines under its title.
std::vector<std::string> alert_lines(const std::string& screen) {
    std::vector<std::string> alerts;
    bool in_pane = false;
    for (const std::string& line : lines_of(screen)) {
        if (line.find("─ Alerts ─") != std::string::npos) {
            in_pane = true;
            continue;
        }
        if (!in_pane) continue;
        if (line.find("1-9:tabs") != std::string::npos) break;
        if (words_of(line).size() > 1) alerts.push_back(line);
    }
    return alerts;
}

// "HH:MM:SS SYM what... last chg", as the pane writes an event.
bool is_alert(const std::string& line) {
    const auto words = words_of(line);
    if (words.size() < 5 || words[0].size() != 8 || words[0][2] != ':' || words[0][5] != ':') return false;
    const std::string what = line.substr(line.find(words[1]) + words[1].size());
    return what.find("new high ") != std::string::npos || what.find("RVol ") != std::string::npos ||
           what.find("0%") != std::string::npos || what.find("5%") != std::string::npos;
}

class ChoicesInTerminal : public ::testing::Test {
protected:
    void start(int width, int height, const std::string& sim_options = "") {
        scratch_ = ::testing::TempDir() + "scanner-choices-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(scratch_);
        pane_ = std::make_unique<TmuxPane>(program_script(scratch_, sim_options), width, height);
        ASSERT_TRUE(pane_->started());
        ASSERT_TRUE(wait_for([&] { return table_rows(pane_->content()).size() >= 7; })) << pane_->content();
    }
    void TearDown() override {
        pane_.reset();
        if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
    }
    void quit() {
        pane_->send_keys("q");
        ASSERT_TRUE(wait_for([&] { return pane_->shows("APP-DONE"); })) << pane_->content();
        EXPECT_TRUE(pane_->shows("app exit 0")) << pane_->content();
    }
    const TmuxPane& pane() const { return *pane_; }

    std::string scratch_;
    std::unique_ptr<TmuxPane> pane_;
};

struct Size {
    int width;
    int height;
    std::size_t rows;         // table rows without the pane
    std::size_t rows_beside;  // with it
    std::size_t alerts;       // event lines of the pane
};

class AlertsPaneAt : public ChoicesInTerminal, public ::testing::WithParamInterface<Size> {};

TEST_P(AlertsPaneAt, ShowsTheNewestEventsUnderTheTableAndGivesTheLinesBack) {
    const Size& size = GetParam();
    start(size.width, size.height);
    ASSERT_TRUE(wait_for([&] { return table_rows(pane().content()).size() == size.rows; }))
        << pane().content();
    pane().send_keys("a");
    ASSERT_TRUE(wait_for([&] {
        const std::string screen = pane().content();
        const auto alerts = alert_lines(screen);
        return table_rows(screen).size() == size.rows_beside && alerts.size() == size.alerts &&
               std::all_of(alerts.begin(), alerts.end(), is_alert);
    })) << pane().content();
    EXPECT_TRUE(pane().shows("│─ Alerts ─ bell off ──")) << pane().content();
    EXPECT_TRUE(pane().shows("1-9:tabs  ↑↓jk:scroll")) << pane().content();

    // The search filters the pane as it filters the tabs.
    const std::string symbol = words_of(alert_lines(pane().content()).front())[1];
    pane().send_keys("/");
    pane().send_keys("-l '" + symbol + "'");
    pane().send_keys("Enter");
    ASSERT_TRUE(wait_for([&] {
        const auto alerts = alert_lines(pane().content());
        return !alerts.empty() && std::all_of(alerts.begin(), alerts.end(), [&](const std::string& line) {
            return words_of(line)[1].find(symbol) != std::string::npos;
        });
    })) << pane().content();
    pane().send_keys("Escape");
    // (a key right after the Esc would be read with Alt held)
    ASSERT_TRUE(wait_for([&] { return !pane().shows("Filter:"); })) << pane().content();

    pane().send_keys("a");
    ASSERT_TRUE(wait_for([&] {
        return !pane().shows("Alerts") && table_rows(pane().content()).size() == size.rows;
    })) << pane().content();
    quit();
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlertsPaneAt,
                         ::testing::Values(Size{80, 24, 12, 7, 4}, Size{160, 50, 38, 25, 12}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// The bell, once turned on, rings for the feed's new events, at most once a
// second: BEL bytes in what the program writes to the terminal.
TEST_F(ChoicesInTerminal, TheBellRingsAtMostOnceASecond) {
    start(100, 30);
    const std::filesystem::path output = scratch_ + "/output";
    pane().copy_output_to(output);
    std::this_thread::sleep_for(1500ms);
    const auto bells = [&] {
        const std::string bytes = read_text_file(output);
        return std::count(bytes.begin(), bytes.end(), '\a');
    };
    EXPECT_EQ(bells(), 0);  // off at start
    pane().send_keys("b");
    ASSERT_TRUE(wait_for([&] { return bells() > 0; })) << pane().content();
    const auto first = std::chrono::steady_clock::now();
    const long at_first = bells();
    std::this_thread::sleep_for(4s);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    const long rung = bells() - at_first;
    EXPECT_GE(rung, 2);  // the simulator's market makes new highs all the time
    EXPECT_LE(rung, static_cast<long>(elapsed) + 1);
    pane().send_keys("a");
    ASSERT_TRUE(wait_for([&] { return pane().shows("│─ Alerts ─ bell on ──"); })) << pane().content();
    pane().send_keys("b");
    ASSERT_TRUE(wait_for([&] { return pane().shows("│─ Alerts ─ bell off ──"); })) << pane().content();
    std::this_thread::sleep_for(1500ms);
    const long after_off = bells();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(bells(), after_off);
    quit();
}

// The column whose header ends in the arrow is the order, and the rows follow it.
class ChoicesAt : public ChoicesInTerminal, public ::testing::WithParamInterface<Size> {};

TEST_P(ChoicesAt, SOrdersByTheNextColumnAndSReverses) {
    const Size& size = GetParam();
    start(size.width, size.height);
    for (int i = 0; i < 5; ++i) pane().send_keys("s");  // Sym, Last, Chg%, Vol, RVol
    const auto rvols = [&](const std::string& screen) {
        std::vector<double> values;
        for (const auto& row : table_rows(screen)) values.push_back(row[4] == "-" ? 0.0 : std::stod(row[4]));
        return values;
    };
    ASSERT_TRUE(wait_for([&] {
        const std::string screen = pane().content();
        const auto values = rvols(screen);
        return screen.find(" RVol ↓  Gap%") != std::string::npos && values.size() == size.rows &&
               std::is_sorted(values.rbegin(), values.rend());
    })) << pane().content();
    pane().send_keys("S");
    ASSERT_TRUE(wait_for([&] {
        const std::string screen = pane().content();
        const auto values = rvols(screen);
        return screen.find(" RVol ↑  Gap%") != std::string::npos && values.size() == size.rows &&
               std::is_sorted(values.begin(), values.end());
    })) << pane().content();
    // Another tab has its own order; back on this one, the choice is kept.
    pane().send_keys("8");
    ASSERT_TRUE(wait_for([&] { return pane().shows(" Sym     Last     Chg%     Vol      RVol    Gap%"); }))
        << pane().content();
    pane().send_keys("1");
    ASSERT_TRUE(wait_for([&] { return pane().shows(" RVol ↑  Gap%"); })) << pane().content();
    quit();
}

TEST_P(ChoicesAt, EnterShowsTheFirstRowWholeAndTheNextKeyClosesIt) {
    const Size& size = GetParam();
    start(size.width, size.height);
    pane().send_keys("8");  // All: by symbol, a steady first row
    ASSERT_TRUE(wait_for([&] {
        const auto rows = table_rows(pane().content());
        return rows.size() == size.rows && std::is_sorted(rows.begin(), rows.end());
    })) << pane().content();
    const std::string first = table_rows(pane().content()).front().front();
    pane().send_keys("Enter");
    ASSERT_TRUE(wait_for([&] { return pane().shows("┌ " + first + " ─"); })) << pane().content();
    for (const char* field : {"│ Symbol    ", "│ Name      ", "│ Float     ", "│ Mkt cap   ", "│ Sector    ",
                              "│ Activity  ", " any key closes ┘"}) {
        EXPECT_TRUE(pane().shows(field)) << field << "\n" << pane().content();
    }
    pane().send_keys("q");  // closes the box only
    ASSERT_TRUE(wait_for([&] { return !pane().shows("any key closes"); })) << pane().content();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(pane().shows("APP-DONE"));
    quit();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChoicesAt,
                         ::testing::Values(Size{80, 24, 12, 7, 4}, Size{160, 50, 38, 25, 12}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Names with escape sequences, a BEL and a C1 control: in the row box they
// show as text, and the screen stays as drawn.
TEST_F(ChoicesInTerminal, HostileNamesInTheRowBoxNeverActOnTheTerminal) {
    start(100, 30, "--symbols 3000 --hostile-text");
    pane().send_keys("8");
    pane().send_keys("/");
    pane().send_keys("-l 'evil'");
    pane().send_keys("Enter");
    ASSERT_TRUE(wait_for([&] { return !table_rows(pane().content()).empty(); })) << pane().content();
    pane().send_keys("Enter");
    ASSERT_TRUE(wait_for([&] { return pane().shows("│ Name      Evil "); })) << pane().content();
    const std::string screen = pane().content();
    EXPECT_NE(screen.find("[2J"), std::string::npos) << screen;  // shown, not acted on
    EXPECT_NE(screen.find("┌ tickstone Scanner ─"), std::string::npos) << screen;
    EXPECT_EQ(pane().flags(), "1 0 1");
    pane().send_keys("x");
    quit();
}

}  // namespace
