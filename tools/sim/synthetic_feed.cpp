/*
 * Turns the simulator options into a timed sequence of encoded messages without reading a clock.
 * The caller passes the elapsed time to take_due(), which emits what is due and moves the schedule
 * on; next_due() gives the earliest time left. The options are held by reference and must outlive
 * the feed.
 */
#include "sim/synthetic_feed.hpp"

#include <algorithm>
#include <span>

#include "sim/feed_json.hpp"

namespace scanner::sim {
namespace {

using Duration = SyntheticFeed::Duration;

constexpr std::size_t AFTER_HOURS_ROWS = 20;
constexpr Duration NEVER = Duration::max();

Duration seconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// A valid update of the universe's first row, padded with JSON whitespace to
// exactly size bytes (or as short as it can be).
std::string padded_update(const Universe& universe, std::size_t size) {
    std::string text =
        encode_update(std::span(universe.rows()).first(std::min<std::size_t>(1, universe.rows().size())));
    // A text of 80 bytes with size 100 gets 20 spaces before its last character; a longer text is
    // left alone.
    if (text.size() < size) text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

}  // namespace

// A batch of 50 at a rate of 1000 gives an update every 50 ms. The first after-hours list is due
// at once, while both kinds of ping wait one period.
SyntheticFeed::SyntheticFeed(const SimOptions& options)
    : options_(options),
      universe_(options.symbols, options.seed, options.hostile_text),
      paced_(options.rate > 0.0),
      update_interval_(paced_ ? seconds(static_cast<double>(options.batch) / options.rate)
                              : Duration::zero()),
      next_ah_(options.ah_every > 0.0 ? Duration::zero() : NEVER),
      next_ping_(options.ping_every > 0.0 ? seconds(options.ping_every) : NEVER),
      next_ws_ping_(options.ws_ping_every > 0.0 ? seconds(options.ws_ping_every) : NEVER) {}

std::vector<std::string> SyntheticFeed::opening() const {
    std::vector<std::string> texts{encode_snapshot(universe_.rows())};
    if (options_.oversized != 0) texts.push_back(padded_update(universe_, options_.oversized));
    return texts;
}

Duration SyntheticFeed::next_due() const {
    return std::min({paced_ ? next_update_ : Duration::zero(), next_ah_, next_ping_, next_ws_ping_});
}

std::vector<Outgoing> SyntheticFeed::take_due(Duration elapsed) {
    std::vector<Outgoing> due;
    // Each timer fires at most once per call, so late lists and pings drain over successive calls.
    if (elapsed >= next_ah_) {
        due.push_back({Outgoing::Kind::text, encode_after_hours(universe_.after_hours(AFTER_HOURS_ROWS))});
        next_ah_ += seconds(options_.ah_every);
    }
    if (elapsed >= next_ping_) {
        due.push_back({Outgoing::Kind::text, encode_ping()});
        next_ping_ += seconds(options_.ping_every);
    }
    if (elapsed >= next_ws_ping_) {
        due.push_back({Outgoing::Kind::ws_ping, {}});
        next_ws_ping_ += seconds(options_.ws_ping_every);
    }
    if (!paced_ || elapsed >= next_update_) {
        due.push_back({Outgoing::Kind::text, encode_update(universe_.advance(options_.batch))});
        // With a 50 ms interval, an update due at 2 s but taken at 10 s sets the next to 9 s, not
        // 2.05 s.
        next_update_ = std::max(next_update_ + update_interval_, elapsed - std::chrono::seconds(1));
    }
    return due;
}

}  // namespace scanner::sim
