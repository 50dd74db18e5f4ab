#include "record/record_options.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "parse/options.hpp"

namespace scanner::record {
namespace {

// Printed exactly as it stands, line breaks included. The defaults quoted here are typed by hand,
// while the parser takes them from app::DEFAULT_URL and its siblings, so a change there has to be
// repeated here.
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

// Leaves options empty and help_requested false; the flag is what tells an error from a help
// request.
ParsedRecordArgs failure(std::string message) {
    ParsedRecordArgs parsed;
    parsed.message = std::move(message);
    return parsed;
}

// An option and the field its value goes to.
struct ValueOption {
    std::string_view name;
    void (*apply)(RecordOptions& options, std::string_view value);
};

// Lambdas without captures convert to plain function pointers, which lets the table be constexpr.
// Each one copies the view into a string that the options own.
constexpr ValueOption VALUE_OPTIONS[] = {
    {"--url", [](RecordOptions& o, std::string_view v) { o.url = v; }},
    {"--protocol", [](RecordOptions& o, std::string_view v) { o.protocol = v; }},
    {"--quic-url", [](RecordOptions& o, std::string_view v) { o.quic_url = v; }},
    {"--api-key", [](RecordOptions& o, std::string_view v) { o.api_key = std::string(v); }},
    {"-o", [](RecordOptions& o, std::string_view v) { o.output = v; }},
    {"--output", [](RecordOptions& o, std::string_view v) { o.output = v; }},
};

const ValueOption* find_value_option(std::string_view name) {
    for (const ValueOption& option : VALUE_OPTIONS) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

ParsedRecordArgs parse_record_args(int argc, const char* const* argv) {
    RecordOptions options{std::string(parse::DEFAULT_URL),
                          std::string(parse::DEFAULT_PROTOCOL),
                          std::string(parse::DEFAULT_QUIC_URL),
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
        // Every option takes a value: "--name VALUE" or "--name=VALUE". The
        // name is checked first, so an unknown option is reported as such
        // wherever it stands.
        std::string_view name = arg;
        std::optional<std::string_view> value;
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
            value = argv[++i];
        }
        option->apply(options, *value);
    }
    if (options.output.empty()) return failure("--output FILE is required (see --help)");
    ParsedRecordArgs parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace scanner::record
