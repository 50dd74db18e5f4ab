// The feed simulator's settings and its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scanner::sim {

// The path the simulator serves, as the real service does.
inline constexpr std::string_view SIM_PATH = "/api/ws/scanner";

// What the simulator sends and how it misbehaves. Zero turns a count or
// period off.
struct SimOptions {
    std::string bind_address = "127.0.0.1";  // must be a loopback address
    std::uint16_t port = 0;                  // 0 picks a free port
    std::size_t symbols = 3000;              // universe size
    double rate = 1000.0;                    // rows per second in updates; 0 sends as fast as possible
    std::size_t batch = 100;                 // rows per update message
    std::uint64_t seed = 1;                  // the generator's seed; every client gets the same market
    std::optional<std::string> api_key;      // when set, the "api_key" query member must equal it
    double ah_every = 0.0;                   // seconds between after-hours lists (the first comes at once)
    double ping_every = 0.0;                 // seconds between {"type":"ping"} messages
    double ws_ping_every = 0.0;              // seconds between WebSocket ping frames
    std::size_t close_after = 0;             // close the connection after this many messages
    std::size_t bad_every = 0;               // after every this many messages, one undecodable message
    std::size_t oversized = 0;    // bytes of one valid, whitespace-padded update sent after the snapshot
    std::size_t stall_after = 0;  // stop sending after this many messages, keeping the connection
    bool binary = false;          // send messages as binary frames instead of text
    bool hostile_text = false;    // a few names carry terminal control sequences
    std::string tls_cert_file;    // PEM certificate chain: serve "wss" when set
    std::string tls_key_file;     // PEM private key for tls_cert_file
    // Recording and replay.
    std::string record_file;       // write the synthetic feed to this recording and exit instead of serving
    double record_seconds = 60.0;  // feed time the recording covers
    std::string replay_file;       // serve this recording instead of the synthetic universe
    double speed = 1.0;            // replay speed factor; 0 sends as fast as possible
    bool loop_replay = false;      // start the recording again after its last line
};

// Reads main's arguments (argv[0] is the program name). Gives the options to
// run with, or the text to print instead: the help text (help_requested set)
// or what is wrong with the command line.
struct ParsedSimArgs {
    std::optional<SimOptions> options;  // set when the simulator should run
    std::string message;                // help text or error description otherwise
    bool help_requested = false;
};
ParsedSimArgs parse_sim_args(int argc, const char* const* argv);

}  // namespace scanner::sim
