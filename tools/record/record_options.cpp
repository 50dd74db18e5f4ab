#include "record/record_options.hpp"

#include <string_view>
#include <utility>

#include "main/options.hpp"

namespace scanner::record {
namespace {

constexpr std::string_view HELP = R"(scanner-record: records a live scanner feed to a file

Connects to the feed like scanner-tui does and writes every received payload
to FILE, one JSON line each with its receive time in milliseconds since the
start, written out as each message arrives. A lost connection is retried
every 5 seconds; the gap shows in the file as a "disconnected" and a
"connected" line. Standard error shows one line of progress: messages, bytes,
elapsed time and the connection state. Ctrl+C stops it with everything
received so far in the file. Replay a recording with
scanner-sim --replay FILE. Output ending in .gz is written gzip-compressed.

Usage: scanner-record [OPTIONS] --output FILE

Options:
  -o, --output FILE      The recording to write (replaced if it exists)
      --url URL          WebSocket URL (tickstone-api or direct market-scanner)
                         [default: wss://scanner.tickstone.invalid/api/ws/scanner]
      --protocol NAME    Transport protocol: "ws" or "quic" [default: ws]
      --quic-url URL     QUIC endpoint URL [default: quic://scanner.tickstone.invalid:4433]
      --api-key KEY      API key for tickstone-api authentication
  -h, --help             Print this help and exit
)";

ParsedRecordArgs failure(std::string message) {
    ParsedRecordArgs parsed;
    parsed.message = std::move(message);
    return parsed;
}

}  // namespace

ParsedRecordArgs parse_record_args(int argc, const char* const* argv) {
    RecordOptions options{std::string(app::DEFAULT_URL),
                          std::string(app::DEFAULT_PROTOCOL),
                          std::string(app::DEFAULT_QUIC_URL),
                          std::nullopt,
                          {}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            ParsedRecordArgs parsed;
            parsed.message = std::string(HELP);
            parsed.help_requested = true;
            return parsed;
        }
        // Every option takes a value: "--name VALUE" or "--name=VALUE".
        std::string_view name = arg;
        std::string_view value;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return failure("missing value for " + std::string(arg));
        }
        if (name == "--url") {
            options.url = value;
        } else if (name == "--protocol") {
            options.protocol = value;
        } else if (name == "--quic-url") {
            options.quic_url = value;
        } else if (name == "--api-key") {
            options.api_key = std::string(value);
        } else if (name == "-o" || name == "--output") {
            options.output = value;
        } else {
            return failure("unknown option " + std::string(name) + " (see --help)");
        }
    }
    if (options.output.empty()) return failure("--output FILE is required (see --help)");
    ParsedRecordArgs parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace scanner::record
