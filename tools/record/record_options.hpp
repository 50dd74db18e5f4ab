// scanner-record's command line: the program's connection options and the
// output file.
#pragma once

#include <optional>
#include <string>

namespace scanner::record {

struct RecordOptions {
    std::string url;                     // WebSocket endpoint (--url), as scanner-tui takes it
    std::string protocol;                // "quic" selects QUIC, anything else WebSocket (--protocol)
    std::string quic_url;                // QUIC endpoint (--quic-url)
    std::optional<std::string> api_key;  // --api-key; never printed
    std::string output;                  // the recording to write (--output)
};

// The options to run with, or the text to print instead: the help text
// (help_requested set) or what is wrong with the command line.
struct ParsedRecordArgs {
    std::optional<RecordOptions> options;
    std::string message;
    bool help_requested = false;
};

// Reads main's arguments (argv[0] is the program name). --url, --protocol,
// --quic-url and --api-key take the same values and defaults as scanner-tui's.
ParsedRecordArgs parse_record_args(int argc, const char* const* argv);

}  // namespace scanner::record
