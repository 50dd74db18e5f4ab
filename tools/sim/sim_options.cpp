/*
 * Turns the command line into a set of options, or into a text to print when there is nothing to
 * run. Arguments are read from left to right: help and the plain flags are matched first, and the
 * rest is looked up in a table whose entries parse a value and store it. The first error ends the
 * parse and drops what was gathered so far. Rules that involve two options are checked after the
 * last argument, so the order of options does not matter to them.
 */
#include "sim/sim_options.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace scanner::sim {
namespace {

// Printed as it stands. The defaults quoted here repeat the initialisers in SimOptions, so a
// change to one needs the same change in the other.
constexpr std::string_view HELP = R"(scanner-sim: a local market-scanner feed for demos, tests and benchmarks

Serves the scanner feed over WebSocket on a loopback address: every client gets
a snapshot of a synthetic universe, then updates at the configured rate. The
first line written to standard output is the URL to connect to, e.g.
ws://127.0.0.1:PORT/api/ws/scanner. Stop it with Ctrl+C or SIGTERM.

Usage: scanner-sim [OPTIONS]

Options:
  --bind ADDRESS        Loopback address to listen on [default: 127.0.0.1]
  --port PORT           TCP port; 0 picks a free one [default: 0]
  --symbols N           Symbols in the universe [default: 3000]
  --rate ROWS           Rows per second sent in updates; 0 = as fast as possible [default: 1000]
  --batch ROWS          Rows per update message [default: 100]
  --seed N              Seed of the market generator [default: 1]
  --api-key KEY         Require the query member api_key=KEY; other or missing keys
                        get HTTP 401 instead of the WebSocket upgrade
  --ah-every SECONDS    Send an after-hours gainers list now and then; 0 = never [default: 0]
  --ping-every SECONDS  Send a {"type":"ping"} message now and then; 0 = never [default: 0]
  --ws-ping-every SECONDS
                        Send a WebSocket ping frame now and then; 0 = never [default: 0]
  --binary              Send messages as binary frames instead of text frames
  --hostile-text        Put terminal control sequences into a few names
  --tls-cert FILE       PEM certificate chain: serve wss:// (needs --tls-key)
  --tls-key FILE        PEM private key of --tls-cert

Recording and replay (the file format is described in scanner-record(1)):
  --record FILE         Write the synthetic feed to FILE (gzip when it ends in .gz) as a
                        recording of --duration seconds, computed without waiting, and exit
  --duration SECONDS    Feed time the recording covers [default: 60]
  --replay FILE         Serve the recording FILE (plain or gzip) to every client instead of
                        the synthetic universe, keeping its order and timing; bad lines are
                        reported on standard error with their number and skipped
  --speed X             Replay speed factor; 0 = as fast as possible [default: 1]
  --loop                Start the replay again after its last line

Fault modes (counts include every message sent, the snapshot first):
  --close-after N       Close the connection (code 1000) after N messages
  --bad-every N         Make every Nth message an undecodable one (N >= 2)
  --oversized BYTES     Right after the snapshot, send one valid update padded to BYTES bytes
  --stall-after N       Stop sending after N messages but keep the connection open

  -h, --help            Print this help and exit
)";

// Succeeds only if the number takes up the whole text: "12x" stops at the x and fails, as does an
// empty text. The range comes from the type of value, so 65536 fails for the 16-bit port, and "-1"
// fails for an unsigned type.
template <class Number>
bool parse_integer(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// Also used for the rate and the speed. Exponents are accepted, so "1e3" gives 1000. from_chars
// reads "inf" and "nan" as numbers too, which is why the result must be tested for being finite.
bool parse_seconds(std::string_view text, double& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && std::isfinite(value) && value >= 0.0;
}

// Leaves options empty and help_requested false, which is how the caller tells an error from a
// help request.
ParsedSimArgs failure(std::string message) {
    ParsedSimArgs parsed;
    parsed.message = std::move(message);
    return parsed;
}

// An option that takes a value, and how the value lands in the options: false
// when the value is not acceptable.
struct ValueOption {
    // Includes the leading dashes, as it is compared with the argument's name unchanged.
    std::string_view name;
    // A plain function pointer, so the table's lambdas must not capture anything. A refused value
    // may already be stored in options, for example 0 symbols; the parser then gives up the whole
    // set.
    bool (*apply)(SimOptions& options, std::string_view value);
};

// A new option with a value needs an entry here and a line in the help text. Counts that may be 0
// have no further test, while symbols and batch must be at least 1. For --bad-every, 0 turns the
// fault off, 1 is refused and 2 or more is accepted.
constexpr ValueOption VALUE_OPTIONS[] = {
    {"--bind",
     [](SimOptions& o, std::string_view v) {
         o.bind_address = v;
         return true;
     }},
    {"--port", [](SimOptions& o, std::string_view v) { return parse_integer(v, o.port); }},
    {"--symbols",
     [](SimOptions& o, std::string_view v) { return parse_integer(v, o.symbols) && o.symbols >= 1; }},
    {"--rate", [](SimOptions& o, std::string_view v) { return parse_seconds(v, o.rate); }},
    {"--batch", [](SimOptions& o, std::string_view v) { return parse_integer(v, o.batch) && o.batch >= 1; }},
    {"--seed", [](SimOptions& o, std::string_view v) { return parse_integer(v, o.seed); }},
    {"--api-key",
     [](SimOptions& o, std::string_view v) {
         o.api_key = std::string(v);
         return true;
     }},
    {"--ah-every", [](SimOptions& o, std::string_view v) { return parse_seconds(v, o.ah_every); }},
    {"--ping-every", [](SimOptions& o, std::string_view v) { return parse_seconds(v, o.ping_every); }},
    {"--ws-ping-every", [](SimOptions& o, std::string_view v) { return parse_seconds(v, o.ws_ping_every); }},
    {"--close-after", [](SimOptions& o, std::string_view v) { return parse_integer(v, o.close_after); }},
    {"--bad-every",
     [](SimOptions& o, std::string_view v) { return parse_integer(v, o.bad_every) && o.bad_every != 1; }},
    {"--oversized", [](SimOptions& o, std::string_view v) { return parse_integer(v, o.oversized); }},
    {"--stall-after", [](SimOptions& o, std::string_view v) { return parse_integer(v, o.stall_after); }},
    {"--tls-cert",
     [](SimOptions& o, std::string_view v) {
         o.tls_cert_file = v;
         return true;
     }},
    {"--tls-key",
     [](SimOptions& o, std::string_view v) {
         o.tls_key_file = v;
         return true;
     }},
    {"--record",
     [](SimOptions& o, std::string_view v) {
         o.record_file = v;
         // An empty name would read as "not recording" later on, and the program would serve
         // instead.
         return !v.empty();
     }},
    {"--duration", [](SimOptions& o, std::string_view v) { return parse_seconds(v, o.record_seconds); }},
    {"--replay",
     [](SimOptions& o, std::string_view v) {
         o.replay_file = v;
         // Refused for the same reason: an empty name means that no replay was asked for.
         return !v.empty();
     }},
    {"--speed", [](SimOptions& o, std::string_view v) { return parse_seconds(v, o.speed); }},
};

// Matches the full name only, so "--sym" does not find --symbols. The result points into the
// static table and stays valid; null means the name is unknown.
const ValueOption* find_value_option(std::string_view name) {
    for (const ValueOption& option : VALUE_OPTIONS) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

// A repeated option overwrites the earlier value, so the last one wins.
ParsedSimArgs parse_sim_args(int argc, const char* const* argv) {
    SimOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Returns at once, so mistakes further right go unreported, while one further left has
        // already ended the parse.
        if (arg == "-h" || arg == "--help") {
            ParsedSimArgs parsed;
            parsed.message = std::string(HELP);
            parsed.help_requested = true;
            return parsed;
        }
        // The flags match the whole argument. "--binary=1" passes them by and is reported as an
        // unknown option.
        if (arg == "--binary") {
            options.binary = true;
            continue;
        }
        if (arg == "--hostile-text") {
            options.hostile_text = true;
            continue;
        }
        if (arg == "--loop") {
            options.loop_replay = true;
            continue;
        }
        // Every other option takes a value: "--name VALUE" or "--name=VALUE".
        // The name is checked first, so an unknown option is reported as
        // such wherever it stands.
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first "=", so "--api-key=a=b" gives the value "a=b". "--port=" gives an
        // empty value, which is then refused, and does not take the next argument.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const ValueOption* option = find_value_option(name);
        if (option == nullptr) {
            if (!name.starts_with("-"))
                return failure("unexpected argument " + std::string(arg) + " (see --help)");
            return failure("unknown option " + std::string(name) + " (see --help)");
        }
        if (!value) {
            if (i + 1 >= argc) return failure("missing value for " + std::string(name));
            // Takes the next argument even if it starts with dashes, and moves i so that the loop
            // does not read it again as an option.
            value = argv[++i];
        }
        if (!option->apply(options, *value)) {
            return failure("invalid value for " + std::string(name) + ": " + std::string(*value));
        }
    }
    // True when exactly one of the two files is named.
    if (options.tls_cert_file.empty() != options.tls_key_file.empty()) {
        return failure("--tls-cert and --tls-key go together");
    }
    if (!options.record_file.empty() && !options.replay_file.empty()) {
        return failure("--record and --replay exclude each other");
    }
    // A recording is measured in feed time, and a rate of 0 sets no pace to measure by.
    if (!options.record_file.empty() && options.rate <= 0.0) {
        return failure("--record needs a paced feed (--rate above 0)");
    }
    ParsedSimArgs parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace scanner::sim
