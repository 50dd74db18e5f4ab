#include "ui/connection_box.hpp"

#include <chrono>
#include <string>

#include "ui/overlay.hpp"
#include "ui/styles.hpp"

namespace scanner::ui {
namespace {

using market::FeedPhase;
using market::FeedStatus;

// The label column: the longest label and two blanks.
constexpr std::size_t LABEL_WIDTH = 14;

tui::Line labelled(std::string_view label, std::string value, tui::Style style = PLAIN) {
    std::string padded(label);
    padded.append(LABEL_WIDTH - label.size(), ' ');
    return {{std::move(padded), DARK_GRAY}, {std::move(value), style}};
}

std::string whole_seconds(std::chrono::steady_clock::duration duration, bool round_up) {
    using std::chrono::seconds;
    const auto count = round_up ? std::chrono::ceil<seconds>(duration).count()
                                : std::chrono::floor<seconds>(duration).count();
    return std::to_string(count < 0 ? 0 : count) + " s";
}

tui::Line state_line(const FeedStatus& feed, const ScreenClock& clock) {
    switch (feed.phase) {
        case FeedPhase::Idle:
            return labelled("State", "starting", YELLOW);
        case FeedPhase::Connecting:
            return labelled("State",
                            "connecting (attempt " + std::to_string(feed.attempts) + ", " +
                                whole_seconds(clock.steady - feed.phase_since, false) + " so far)",
                            YELLOW);
        case FeedPhase::Connected:
            return labelled("State", "connected since " + format_clock_time(feed.connected_at, true), GREEN);
        case FeedPhase::Waiting: {
            const auto left = feed.phase_since + feed.pause - clock.steady;
            return labelled("State", "waiting: next attempt in " + whole_seconds(left, true), RED);
        }
    }
    return labelled("State", "unknown");
}

}  // namespace

std::vector<tui::Line> connection_lines(const market::MarketStore& store, const ScreenClock& clock) {
    const FeedStatus& feed = store.feed;
    std::vector<tui::Line> lines;
    lines.push_back(labelled("Transport", feed.transport));
    lines.push_back(labelled("Endpoint", feed.endpoint));
    lines.push_back(state_line(feed, clock));
    if (feed.last_failure.empty()) {
        lines.push_back(labelled("Last failure", "none", DARK_GRAY));
    } else {
        lines.push_back(
            labelled("Last failure", feed.last_failure, feed.phase == FeedPhase::Connected ? PLAIN : RED));
    }
    lines.push_back(labelled("Attempts", std::to_string(feed.attempts)));
    const char* which =
        feed.phase == FeedPhase::Connected ? " on this connection" : " on the last connection";
    lines.push_back(labelled("Messages", std::to_string(feed.messages) + " (" + format_bytes(feed.bytes) +
                                             ")" + (feed.attempts == 0 ? "" : which)));
    lines.push_back(labelled("Last message", store.market_updated ? format_age(*store.market_updated, clock)
                                                                  : std::string("none yet")));
    return lines;
}

void render_connection(const market::MarketStore& store, const ScreenClock& clock, tui::Rect preferred,
                       tui::Rect screen, tui::Buffer& buffer) {
    render_overlay(CONNECTION_TITLE, connection_lines(store, clock), preferred, screen, buffer);
}

}  // namespace scanner::ui
