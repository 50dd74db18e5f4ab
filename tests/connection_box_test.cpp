/*
 * Checks the connection box at two levels: the lines of text it is made of, and those lines
 * painted into a whole frame. Each test fills a MarketStore by hand, takes one steady-clock
 * reading and derives the other times from it, then hands that same reading to connection_lines or
 * compose_frame through clock_at. Because the code under test is given its clock, ages and
 * countdowns come out as exact strings. The frame tests paint into a tui::Buffer and compare its
 * rows as text, switching the box on either by the store's view flag or by a key.
 */
#include "ui/connection_box.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "screen_text.hpp"
#include "support/buffer_text.hpp"
#include "ui/frame.hpp"
#include "ui/keys.hpp"

namespace scanner::ui {
namespace {

using scanner::test_support::line_text;
using testing_screen::text_of;
using testing_screen::texts_of;

using market::FeedPhase;
using market::MarketStore;
using namespace std::chrono_literals;

// 14:30:00 UTC on some day, with the steady clock at `steady`.
ScreenClock clock_at(std::chrono::steady_clock::time_point steady) {
    // 1,800,023,400 seconds are 20,833 whole days of 86,400 seconds plus 52,200 seconds, and
    // 52,200 seconds are 14 hours 30 minutes.
    return ScreenClock{steady, std::chrono::system_clock::time_point{std::chrono::seconds{1'800'023'400}}};
}

// A feed with fixed figures whose times are all set back from `now`. The expected strings in the
// cases below are worked out from these values, so changing one here means changing them there.
MarketStore store_in(FeedPhase phase, std::chrono::steady_clock::time_point now) {
    MarketStore store;
    store.feed.transport = "WebSocket";
    store.feed.endpoint = "wss://feed.example/api/ws/scanner?api_key=********";
    store.feed.phase = phase;
    store.feed.attempts = 3;
    // Half a second on purpose shows the rounding: 2.5 s spent connecting reads as "2 s so far",
    // while the 5 s pause less 2.5 s leaves 2.5 s and reads as "next attempt in 3 s".
    store.feed.phase_since = now - 2500ms;
    store.feed.pause = 5s;
    // Taken from the wall clock, not the steady one, since it is shown as a time of day: 14:30:00
    // less 75 s is 14:28:45.
    store.feed.connected_at = clock_at(now).wall - 75s;
    return store;
}

// One feed state with the three lines that depend on it; the test itself holds the lines that are
// the same for every case.
struct StateCase {
    const char* name;
    FeedPhase phase;
    // Goes into last_failure as it stands; an empty one must show as "none".
    std::string failure;
    std::string state;         // the State line
    std::string failure_line;  // the Last failure line
    std::string messages;      // the Messages line
};

// Carries no state of its own. The parameterised suite runs under the name States/ConnectionBox,
// so the plain TESTs named ConnectionBox further down form a separate suite and do not clash with
// this fixture.
class ConnectionBox : public testing::TestWithParam<StateCase> {};

// The expected connection time is written in UTC, so the process time zone is fixed before any
// line is made; tzset makes the C library take up the new TZ value. The setting stays in force for
// tests that run later in the same process.
TEST_P(ConnectionBox, SaysWhereTheFeedStands) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const StateCase& c = GetParam();
    const auto now = std::chrono::steady_clock::now();
    MarketStore store = store_in(c.phase, now);
    store.feed.last_failure = c.failure;
    store.feed.messages = 1234;
    // 2,621,440 bytes, which is 2.5 MB when a megabyte is 1024 * 1024 bytes.
    store.feed.bytes = 5 * 1024 * 1024 / 2;
    store.market_updated = now - 42s;
    // Labels are padded to 14 columns, so the values start in one column. Wrapped values in a
    // later test are indented by the same 14.
    const std::vector<std::string> expected{
        "Transport     WebSocket",  "Endpoint      wss://feed.example/api/ws/scanner?api_key=********",
        "State         " + c.state, "Last failure  " + c.failure_line,
        "Attempts      3",          "Messages      " + c.messages,
        "Last message  42 s ago",
    };
    // Compares the whole list, so a missing, extra or reordered line fails as well as a wrong
    // text.
    EXPECT_EQ(texts_of(connection_lines(store, clock_at(now))), expected);
}

// The count belongs to "this connection" only while connected; when connecting or waiting it is
// that of the last one. A failure stays on show after the feed has connected again. The lambda
// turns each case's name into part of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, ConnectionBox,
    testing::Values(StateCase{"Connecting", FeedPhase::Connecting, "Connection refused",
                              "connecting (attempt 3, 2 s so far)", "Connection refused",
                              "1234 (2.5 MB) on the last connection"},
                    StateCase{"Connected", FeedPhase::Connected, "no reply to keep-alive",
                              "connected since 14:28:45", "no reply to keep-alive",
                              "1234 (2.5 MB) on this connection"},
                    StateCase{"Waiting", FeedPhase::Waiting, "Host not found", "waiting: next attempt in 3 s",
                              "Host not found", "1234 (2.5 MB) on the last connection"},
                    StateCase{"ConnectedWithoutAFailureYet", FeedPhase::Connected, "",
                              "connected since 14:28:45", "none", "1234 (2.5 MB) on this connection"}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// The phase is left at its default, which must read as "starting". With no message counted, the
// Messages line names no connection at all.
TEST(ConnectionBox, BeforeTheFirstAttempt) {
    const auto now = std::chrono::steady_clock::now();
    MarketStore store;
    store.feed.transport = "QUIC";
    store.feed.endpoint = "quic://127.0.0.1:4433";
    const auto lines = texts_of(connection_lines(store, clock_at(now)));
    // Stops the test here if lines are missing, since the checks below index up to 6.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "State         starting");
    EXPECT_EQ(lines[5], "Messages      0 (0 B)");
    EXPECT_EQ(lines[6], "Last message  none yet");
}

// A value too wide for the screen goes on below itself, broken after a space
// where there is one, so the box keeps its right border on screen.
TEST(ConnectionBox, LongValuesWrapUnderThemselves) {
    const auto now = std::chrono::steady_clock::now();
    MarketStore store = store_in(FeedPhase::Waiting, now);
    store.feed.endpoint = "wss://a-rather-long-host-name.example/api/ws/scanner";
    store.feed.last_failure = "The WebSocket handshake was declined by the remote peer (HTTP 401)";
    // The 30 is the width of the value column, without the 14 columns of label. The first 30
    // characters of the endpoint, up to the dot, hold no space, so it is cut there; the failure
    // breaks after "was " at 28 characters, because "declined" no longer fits.
    const auto lines = texts_of(connection_lines(store, clock_at(now), 30));
    // Seven entries become ten: the endpoint takes one more line and the failure two more. That
    // puts the failure at indexes 4 to 6.
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[1], "Endpoint      wss://a-rather-long-host-name.");
    EXPECT_EQ(lines[2], "              example/api/ws/scanner");
    EXPECT_EQ(lines[4], "Last failure  The WebSocket handshake was ");
    EXPECT_EQ(lines[5], "              declined by the remote peer ");
    EXPECT_EQ(lines[6], "              (HTTP 401)");

    store.view.connection_shown = true;
    // At 60 columns both the endpoint and the failure are too long for one row, so the box has to
    // wrap them to fit.
    tui::Buffer shown(60, 30);
    compose_frame(store, shown, clock_at(now));
    bool found = false;
    for (std::uint16_t y = 0; y < 30; ++y) {
        const std::string line = line_text(shown, y);
        if (line.find("(HTTP 401)") == std::string::npos) continue;
        found = true;
        EXPECT_NE(line.find("(HTTP 401)"), std::string::npos);
        EXPECT_TRUE(line.ends_with("│")) << line;
    }
    // Without this the test would pass if the text never reached the screen, as the loop would
    // then skip each row.
    EXPECT_TRUE(found);
}

// "i" opens the box over the table below the tab bar; the next key closes it
// and the screen is as before.
TEST(ConnectionBox, CoversTheTableUntilTheNextKey) {
    const auto now = std::chrono::steady_clock::now();
    MarketStore store = store_in(FeedPhase::Waiting, now);
    store.feed.last_failure = "certificate verify failed";
    tui::Buffer before(100, 30);
    // The same clock goes into the three frames, so a difference between them can come only from
    // the keys, not from an age that moved on.
    compose_frame(store, before, clock_at(now));
    apply_key(tui::KeyEvent{.code = tui::KeyCode::Char, .ch = 'i'}, store, 18);
    tui::Buffer shown(100, 30);
    compose_frame(store, shown, clock_at(now));
    for (std::uint16_t y = 0; y < 8; ++y) EXPECT_EQ(line_text(shown, y), line_text(before, y)) << y;
    std::string all;
    // The newline keeps a match from running over from one row into the next. The bottom row, 29,
    // is left out.
    for (std::uint16_t y = 8; y < 29; ++y) all += line_text(shown, y) + "\n";
    EXPECT_NE(all.find("┌ Connection "), std::string::npos) << all;
    EXPECT_NE(all.find("certificate verify failed"), std::string::npos) << all;
    EXPECT_NE(all.find(" any key closes ┘"), std::string::npos) << all;

    // A key other than "i" closes the box too, and it is used up by that: the frame afterwards
    // must equal the first one in all 30 rows.
    apply_key(tui::KeyEvent{.code = tui::KeyCode::Char, .ch = 'q'}, store, 18);
    tui::Buffer closed(100, 30);
    compose_frame(store, closed, clock_at(now));
    for (std::uint16_t y = 0; y < 30; ++y) EXPECT_EQ(line_text(closed, y), line_text(before, y)) << y;
}

// Whatever the status texts hold, no control character reaches the screen.
TEST(ConnectionBox, ControlCharactersInItsTextsArePaintedHarmless) {
    const auto now = std::chrono::steady_clock::now();
    MarketStore store = store_in(FeedPhase::Waiting, now);
    // ESC [2J is the terminal sequence that clears the screen. The hex escape ends at the bracket,
    // which is not a hex digit, so the string holds the ESC byte followed by plain text.
    store.feed.last_failure = "bad\x1b[2Jreason";
    store.view.connection_shown = true;
    tui::Buffer shown(100, 30);
    compose_frame(store, shown, clock_at(now));
    for (std::uint16_t y = 0; y < 30; ++y) EXPECT_EQ(line_text(shown, y).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace scanner::ui
