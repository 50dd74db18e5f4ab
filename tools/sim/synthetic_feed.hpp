// The synthetic feed as a timed sequence: which messages the simulator sends
// and when, with time passed in, so that serving a client and writing a
// recording follow the same schedule.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/sim_options.hpp"
#include "sim/universe.hpp"

namespace scanner::sim {

// One thing to send.
struct Outgoing {
    enum class Kind {
        text,     // a feed message
        ws_ping,  // a WebSocket ping frame (no feed text)
    };
    Kind kind = Kind::text;
    std::string text;  // the message, for Kind::text
};

class SyntheticFeed {
public:
    using Duration = std::chrono::steady_clock::duration;

    // The universe and the periods come from options (symbols, seed,
    // hostile_text, rate, batch, ah_every, ping_every, ws_ping_every,
    // oversized). The fault modes that count messages are the sender's.
    explicit SyntheticFeed(const SimOptions& options);

    // What goes out at once on connect: the snapshot, then the padded update
    // that options.oversized asks for.
    std::vector<std::string> opening() const;

    // Whether updates are paced by the rate; unpaced, an update is due always.
    bool paced() const { return paced_; }

    // When the next message is due, as time since the feed started.
    Duration next_due() const;

    // Every message due at `elapsed` (time since the feed started), in sending
    // order, and the schedule moved past them. A sender that fell more than a
    // second behind gets no burst of updates to catch up.
    std::vector<Outgoing> take_due(Duration elapsed);

private:
    const SimOptions& options_;
    Universe universe_;
    bool paced_ = false;
    Duration update_interval_{};
    Duration next_update_{};
    Duration next_ah_{};
    Duration next_ping_{};
    Duration next_ws_ping_{};
};

}  // namespace scanner::sim
