// Runs the real UI loop (build/loop-probe, which calls run_program with a probe
// in the loop) in a real terminal, a tmux pane: an exception on the UI thread
// is reported as an error with the terminal given back, and keys typed while a
// frame is drawn are all handled before the next frame.
#include <gtest/gtest.h>

#include <string>

#include "support/tmux_pane.hpp"

namespace {

using scanner::test_support::TmuxPane;
using scanner::test_support::wait_for;

const std::string probe = std::string(SCANNER_BINARY_DIR) + "/loop-probe";

// The probe, then its exit status and the terminal settings after it (in the
// pane's folder), then a marker that the script got there.
std::string pane_script(const std::string& arguments) {
    return "ulimit -c 0\ncd \"$(dirname \"$0\")\"\n" + probe + " " + arguments +
           "\necho \"probe exit $?\"\nstty -a > stty.txt\necho PROBE-DONE\nsleep 120\n";
}

void expect_terminal_given_back(const TmuxPane& pane) {
    EXPECT_EQ(pane.flags(), "0 1 0");  // main screen, cursor shown, mouse reporting off
    const std::string stty = scanner::test_support::read_text_file(pane.dir() / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
}

struct FailureCase {
    const char* name;
    const char* mode;
    const char* report;
};

class UiThreadBoundary : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UiThreadBoundary, AnEscapingExceptionIsAnErrorWithTheTerminalGivenBack) {
    const FailureCase& c = GetParam();
    TmuxPane pane(pane_script(c.mode));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(wait_for([&] { return pane.shows("tickstone Scanner"); })) << pane.content();
    EXPECT_EQ(pane.flags(), "1 0 1");  // taken over

    pane.send_keys("x");  // a key that changes nothing on its own
    ASSERT_TRUE(wait_for([&] { return pane.shows("PROBE-DONE"); })) << pane.content();

    const std::string content = pane.content();
    EXPECT_NE(content.find(std::string("Error: ") + c.report + "\nprobe exit 1\n"), std::string::npos)
        << content;
    EXPECT_EQ(content.find("tickstone Scanner"), std::string::npos) << content;  // the main screen is back
    expect_terminal_given_back(pane);
}

INSTANTIATE_TEST_SUITE_P(Throws, UiThreadBoundary,
                         ::testing::Values(FailureCase{"WhileComposingAFrame", "frame",
                                                       "injected failure while composing a frame"},
                                           FailureCase{"WhileHandlingAKey", "key",
                                                       "injected failure while handling a key"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UiLoop, KeysTypedDuringAFrameAreAllHandledBeforeTheNextFrame) {
    TmuxPane pane(pane_script("typeahead typing.txt"));
    ASSERT_TRUE(pane.started());
    // The probe holds its second frame until the five keys are pending.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(pane.dir() / "typing.txt"); }))
        << pane.content();
    pane.send_keys("jjjjq");
    ASSERT_TRUE(wait_for([&] { return pane.shows("PROBE-DONE"); })) << pane.content();

    const std::string content = pane.content();
    // Four scroll keys and the "q" are handled, and the "q" quits before another frame.
    EXPECT_NE(content.find("frames after typeahead: 0, keys: 5\nprobe exit 0\n"), std::string::npos)
        << content;
    expect_terminal_given_back(pane);
}

}  // namespace
