// The alert bell: when it rings, with time passed in.
#include "ui/bell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "market/store.hpp"
#include "support/apply_text.hpp"

namespace scanner::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds one symbol's JSON. Apart from the name only hodc varies, so two rows for the same symbol
// differ in nothing but that count.
std::string row(const std::string& sym, unsigned hodc) {
    return R"({"sym":")" + sym + R"(","last":2,"vol":10,"hod":2,"hodc":)" + std::to_string(hodc) +
           R"(,"dvol":20,"tc":1,"vpm":1})";
}

// A store with two symbols, and new highs of either on request.
struct Market {
    market::SharedStore shared{50};
    // Shared by both symbols, so each update carries a higher hodc than any sent before it,
    // whichever symbol it names.
    unsigned count = 0;
    Market() {
        test_support::apply_message(
            shared, R"({"type":"snapshot","symbols":[)" + row("AAA", 0) + "," + row("BBB", 0) + "]}");
    }
    void new_high(const std::string& sym) {
        // Raised before sending: the first update carries 1, above the 0 of the snapshot.
        ++count;
        test_support::apply_message(shared, R"({"type":"update","symbols":[)" + row(sym, count) + "]}");
    }
    // The temporary lock lasts until due() has returned and is released with the full expression,
    // so the next call can lock again.
    bool due(AlertBell& bell, Clock::time_point now) { return bell.due(*shared.lock(), now); }
};

TEST(AlertBell, RingsOnceForNewEventsAtMostOnceASecond) {
    Market market;
    market.shared.lock()->view.choices.bell_on = true;
    AlertBell bell;
    const Clock::time_point start{};
    EXPECT_FALSE(market.due(bell, start));  // nothing new
    market.new_high("AAA");
    market.new_high("BBB");
    EXPECT_TRUE(market.due(bell, start));  // one bell for both
    EXPECT_FALSE(market.due(bell, start + 100ms));
    market.new_high("AAA");
    EXPECT_FALSE(market.due(bell, start + 500ms));  // within the second: held back
    EXPECT_FALSE(market.due(bell, start + 999ms));
    // No event came after the one before 500ms, so this ring shows that the limit delays an event
    // and does not drop it.
    EXPECT_TRUE(market.due(bell, start + 1000ms));  // then rung
    EXPECT_FALSE(market.due(bell, start + 1500ms));
    EXPECT_FALSE(market.due(bell, start + 5s));  // nothing new since
    market.new_high("BBB");
    // Same instant as the silent call above: a call that returns false does not start a new
    // second.
    EXPECT_TRUE(market.due(bell, start + 5s));
}

// A flood of events: one bell a second, however many frames look.
TEST(AlertBell, AFloodRingsOnceASecond) {
    Market market;
    market.shared.lock()->view.choices.bell_on = true;
    AlertBell bell;
    int rung = 0;
    for (int frame = 0; frame < 100; ++frame) {  // ten seconds of frames
        market.new_high(frame % 2 ? "AAA" : "BBB");
        // Frames are 100ms apart, from 0 to 9900ms, so rings fall on frames 0, 10, 20 and so on to
        // 90: ten.
        rung += market.due(bell, Clock::time_point{} + frame * 100ms) ? 1 : 0;
    }
    EXPECT_EQ(rung, 10);
}

TEST(AlertBell, SilentWhileOffAndForWhatCameWhileOff) {
    Market market;
    AlertBell bell;
    market.new_high("AAA");
    EXPECT_FALSE(market.due(bell, Clock::time_point{}));
    market.shared.lock()->view.choices.bell_on = true;
    // Nothing has rung yet, so the one-second limit cannot cause this silence; the event from
    // before the switch does not count.
    EXPECT_FALSE(market.due(bell, Clock::time_point{} + 2s));
    market.new_high("AAA");
    EXPECT_TRUE(market.due(bell, Clock::time_point{} + 3s));
}

TEST(AlertBell, OnlyEventsThatPassTheSearch) {
    Market market;
    {
        market::StoreLock locked = market.shared.lock();
        locked->view.choices.bell_on = true;
        // Lower case on purpose: "bb" has to match BBB and not AAA.
        locked->view.search_text = "bb";
    }
    AlertBell bell;
    market.new_high("AAA");
    EXPECT_FALSE(market.due(bell, Clock::time_point{}));
    market.new_high("BBB");
    EXPECT_TRUE(market.due(bell, Clock::time_point{} + 2s));
}

}  // namespace
}  // namespace scanner::ui
