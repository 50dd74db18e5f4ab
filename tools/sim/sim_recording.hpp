// The synthetic feed written as a recording, so a sample exists without a
// live service.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "sim/sim_options.hpp"

namespace scanner::sim {

// Writes what a client connecting at time zero would receive over
// options.record_seconds of feed time to options.record_file, each payload at
// the offset the schedule sends it (computed, not waited for). WebSocket ping
// frames carry no feed text and the fault modes are the server's, so neither
// appears. Gives the number of payloads written, or what went wrong.
std::expected<std::size_t, std::string> write_synthetic_recording(const SimOptions& options);

}  // namespace scanner::sim
