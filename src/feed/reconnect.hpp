// The pause between connection attempts, shared by both feed clients.
#pragma once

#include <chrono>

namespace scanner::feed {

// How long a feed client waits after a failed attempt, and after a connection
// that ended, before it connects again. Fixed: no back-off, no jitter, no limit.
inline constexpr std::chrono::seconds RECONNECT_PAUSE{5};

}  // namespace scanner::feed
