// The command line: the program's only configuration.
//
// parse_args reads the argument list once, left to right, and either yields a
// complete Args or tells the caller to end the process with a given status and
// text (help, version, or an option error). It prints nothing itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace scanner::parse {

inline constexpr std::string_view PROGRAM_NAME = "scanner-tui";
inline constexpr std::string_view PROGRAM_DESCRIPTION = "Terminal UI for Tickstone market scanner";

// The default endpoints sit under the reserved ".invalid" top-level domain,
// which never resolves: without an explicit --url or --quic-url, no API key
// can leave the machine towards a host nobody here controls.
inline constexpr std::string_view DEFAULT_URL = "wss://scanner.tickstone.invalid/api/ws/scanner";
inline constexpr std::string_view DEFAULT_QUIC_URL = "quic://scanner.tickstone.invalid:4433";
inline constexpr std::uint64_t DEFAULT_MAX_ROWS = 50;
inline constexpr std::string_view DEFAULT_PROTOCOL = "ws";

// Exit statuses of the command-line outcomes.
inline constexpr int EXIT_INFO = 0;         // help or version printed
inline constexpr int EXIT_USAGE_ERROR = 2;  // an option error reported

// The option values, read-only after start-up. Texts are kept exactly as typed.
struct Args {
    // WebSocket endpoint URL (--url).
    std::string url{DEFAULT_URL};
    // Upper bound on the rows each symbol tab shows (--max-rows).
    std::uint64_t max_rows = DEFAULT_MAX_ROWS;
    // Transport name (--protocol); only "quic" selects QUIC.
    std::string protocol{DEFAULT_PROTOCOL};
    // QUIC endpoint URL (--quic-url).
    std::string quic_url{DEFAULT_QUIC_URL};
    // API key (--api-key): absent unless given, possibly empty when given.
    std::optional<std::string> api_key;

    bool operator==(const Args&) const = default;
};

// The process must end instead of running: write `out` to standard output and
// `err` to standard error, then exit with `status`.
struct ExitRequest {
    int status = 0;
    std::string out;
    std::string err;

    bool operator==(const ExitRequest&) const = default;
};

using ParseOutcome = std::expected<Args, ExitRequest>;

// Parses the arguments after the program name. Each argument is raw bytes as
// the system passed them; one that is not valid UTF-8 is an option error.
ParseOutcome parse_args(std::span<const std::string_view> arguments);

// Overwrites with "x" every byte of the values that `option` (such as
// "--api-key") was given in `arguments` (the argument vector after the
// program name), as "--api-key VALUE" or "--api-key=VALUE", so that other
// users no longer read them in ps or /proc/PID/cmdline. Call it once the
// arguments are parsed (the parsed values are copies) into a run of options
// each with its value: that is how the arguments stand when parsing succeeds
// without help or version. Stops at "--".
void hide_option_values(std::span<char*> arguments, std::string_view option);

// The help screen printed for -h/--help, ending with a line end.
std::string help_text();

// The version line printed for -V/--version, ending with a line end.
std::string version_text();

}  // namespace scanner::parse
