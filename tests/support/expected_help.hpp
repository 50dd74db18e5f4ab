// The help screen exactly as the program must print it, for the tests that
// check it through the parser and through the real binary.
#pragma once

#include <string_view>

namespace scanner::test_support {

inline constexpr std::string_view EXPECTED_HELP_SCREEN =
    "Terminal UI for Tickstone market scanner\n"
    "\n"
    "Usage: scanner-tui [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --url <URL>            WebSocket URL (tickstone-api or direct market-scanner) "
    "[default: wss://scanner.tickstone.invalid/api/ws/scanner]\n"
    "      --max-rows <MAX_ROWS>  [default: 50]\n"
    "      --protocol <PROTOCOL>  Transport protocol: \"ws\" or \"quic\" [default: ws]\n"
    "      --quic-url <QUIC_URL>  QUIC endpoint URL [default: quic://scanner.tickstone.invalid:4433]\n"
    "      --api-key <API_KEY>    API key for tickstone-api authentication\n"
    "  -h, --help                 Print help\n"
    "  -V, --version              Print version\n";

}  // namespace scanner::test_support
