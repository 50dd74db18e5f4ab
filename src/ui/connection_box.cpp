#include "ui/connection_box.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "text/utf8.hpp"
#include "ui/styles.hpp"
#include "ui/text_box.hpp"

namespace scanner::ui {
namespace {

using market::FeedPhase;
using market::FeedStatus;

// The label column: the longest label and two blanks.
constexpr std::size_t LABEL_WIDTH = 14;

// The longest prefix of `text` at most `width` columns wide, at least one
// code point (a line must make progress).
std::string_view fitting_prefix(std::string_view text, std::size_t width) {
    std::string_view fits = text::first_code_points(text, 1);
    for (std::size_t count = 2; fits.size() < text.size(); ++count) {
        const std::string_view longer = text::first_code_points(text, count);
        if (tui::display_width(longer) > width) break;
        fits = longer;
    }
    return fits;
}

// `value` as lines of at most `width` columns, broken after a space where
// one is in reach, otherwise within the word.
std::vector<std::string> wrapped(std::string_view value, std::size_t width) {
    std::vector<std::string> lines;
    while (tui::display_width(value) > width) {
        std::string_view line = fitting_prefix(value, width);
        const std::size_t space = line.rfind(' ');
        if (space != std::string_view::npos && space > 0 && line.size() < value.size()) {
            line = line.substr(0, space + 1);
        }
        lines.emplace_back(line);
        value.remove_prefix(line.size());
    }
    if (!value.empty() || lines.empty()) lines.emplace_back(value);
    return lines;
}

// What connection_lines builds: the labelled lines, their values wrapped.
class BoxLines {
public:
    explicit BoxLines(std::size_t value_width) : value_width_(value_width) {}

    void add(std::string_view label, std::string_view value, tui::Style style = PLAIN) {
        std::string column(label);
        for (std::string& piece : wrapped(value, value_width_)) {
            column.append(LABEL_WIDTH - tui::display_width(column), ' ');
            lines_.push_back({{std::move(column), DARK_GRAY}, {std::move(piece), style}});
            column.clear();
        }
    }
    std::vector<tui::Line> take() { return std::move(lines_); }

private:
    std::size_t value_width_;
    std::vector<tui::Line> lines_;
};

std::string whole_seconds(std::chrono::steady_clock::duration duration, bool round_up) {
    using std::chrono::seconds;
    const auto count = round_up ? std::chrono::ceil<seconds>(duration).count()
                                : std::chrono::floor<seconds>(duration).count();
    return std::to_string(count < 0 ? 0 : count) + " s";
}

// The State line's text and colour.
std::pair<std::string, tui::Style> state_of(const FeedStatus& feed, const ScreenClock& clock) {
    switch (feed.phase) {
        case FeedPhase::Idle:
            return {"starting", YELLOW};
        case FeedPhase::Connecting:
            return {"connecting (attempt " + std::to_string(feed.attempts) + ", " +
                        whole_seconds(clock.steady - feed.phase_since, false) + " so far)",
                    YELLOW};
        case FeedPhase::Connected:
            return {"connected since " + format_clock_time(feed.connected_at, true), GREEN};
        case FeedPhase::Waiting:
            return {"waiting: next attempt in " +
                        whole_seconds(feed.phase_since + feed.pause - clock.steady, true),
                    RED};
    }
    return {"unknown", PLAIN};
}

}  // namespace

std::vector<tui::Line> connection_lines(const market::MarketStore& store, const ScreenClock& clock,
                                        std::size_t value_width) {
    const FeedStatus& feed = store.feed;
    BoxLines lines(std::max<std::size_t>(value_width, 1));
    lines.add("Transport", feed.transport);
    lines.add("Endpoint", feed.endpoint);
    const auto [state, state_style] = state_of(feed, clock);
    lines.add("State", state, state_style);
    if (feed.last_failure.empty()) {
        lines.add("Last failure", "none", DARK_GRAY);
    } else {
        lines.add("Last failure", feed.last_failure, feed.phase == FeedPhase::Connected ? PLAIN : RED);
    }
    lines.add("Attempts", std::to_string(feed.attempts));
    const char* which =
        feed.phase == FeedPhase::Connected ? " on this connection" : " on the last connection";
    lines.add("Messages", std::to_string(feed.messages) + " (" + format_bytes(feed.bytes) + ")" +
                              (feed.attempts == 0 ? "" : which));
    lines.add("Last message",
              store.market_updated ? format_age(*store.market_updated, clock) : std::string("none yet"));
    return lines.take();
}

void render_connection(const market::MarketStore& store, const ScreenClock& clock, tui::Rect preferred,
                       tui::Rect screen, tui::Buffer& buffer) {
    // Borders and a blank column inside each: the box is at most as wide as
    // the area it is meant for, or the screen when that area is empty.
    const std::size_t width = preferred.empty() ? screen.width : preferred.width;
    const std::size_t value_width = width > LABEL_WIDTH + 4 ? width - LABEL_WIDTH - 4 : 1;
    const tui::Line title{{std::string(CONNECTION_TITLE), WHITE.with_bold()}};
    const tui::Line note{{std::string(BOX_CLOSE_NOTE), DARK_GRAY}};
    render_text_box(preferred, screen, title, note, connection_lines(store, clock, value_width), buffer);
}

}  // namespace scanner::ui
