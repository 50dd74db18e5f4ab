// The pause between connection attempts, and the bound on each step of an
// attempt, shared by both feed clients.
#pragma once

#include <chrono>

namespace scanner::feed {

// How long a feed client waits after a failed attempt, and after a connection
// that ended, before it connects again. Fixed: no back-off, no jitter, no limit.
inline constexpr std::chrono::seconds RECONNECT_PAUSE{5};

// How long each step of an attempt may take: the TCP connect, the TLS
// handshake, the WebSocket opening handshake, the QUIC handshake and the QUIC
// authentication reply each end within it, or the attempt fails and the next
// one follows the pause. A peer that accepts a connection and then never
// answers (a hung server, a proxy in front of one) would otherwise hold the
// attempt for good: its kernel answers TCP keep-alive probes, and QUIC's idle
// time-out takes 30 s. A healthy service needs a few round trips per step,
// well under a second even across continents and a few seconds on a loaded
// path, so 10 s gives up on none that works, and a hung step costs 15 s with
// the pause. The same for every step, so that one figure says how long
// "connecting" can last per step.
inline constexpr std::chrono::seconds ATTEMPT_STEP_BOUND{10};

}  // namespace scanner::feed
