// The option parser on arbitrary argument lists (the input split at NUL
// bytes, as argv is). Checked: every outcome is a complete Args or one of the
// three exit requests in its exact shape; Args come only from valid UTF-8
// arguments and hold texts that were typed; parsing is deterministic.
#include <unistr.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "parse/options.hpp"

namespace {

using namespace scanner::parse;

bool valid_utf8(std::string_view text) {
    return u8_check(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == nullptr;
}

// Whether `value` was typed: as an argument, or after the '=' of one.
bool typed(std::string_view value, std::span<const std::string_view> arguments) {
    for (std::string_view argument : arguments) {
        if (argument == value) return true;
        const auto equals = argument.find('=');
        if (equals != std::string_view::npos && argument.substr(equals + 1) == value) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> arguments;
    if (!input.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = input.find('\0', start);
            arguments.push_back(input.substr(start, end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    const ParseOutcome outcome = parse_args(arguments);
    FUZZ_CHECK(parse_args(arguments) == outcome);
    if (!outcome) {
        const ExitRequest& exit = outcome.error();
        if (exit.status == EXIT_INFO) {
            FUZZ_CHECK(exit.out == help_text() || exit.out == version_text());
            FUZZ_CHECK(exit.err.empty());
        } else {
            FUZZ_CHECK(exit.status == EXIT_USAGE_ERROR);
            FUZZ_CHECK(exit.out.empty());
            FUZZ_CHECK(exit.err.starts_with("error: ") && exit.err.ends_with("\n"));
        }
        return 0;
    }
    const Args& args = *outcome;
    for (std::string_view argument : arguments) FUZZ_CHECK(valid_utf8(argument));
    FUZZ_CHECK(args.url == DEFAULT_URL || typed(args.url, arguments));
    FUZZ_CHECK(args.quic_url == DEFAULT_QUIC_URL || typed(args.quic_url, arguments));
    FUZZ_CHECK(args.protocol == DEFAULT_PROTOCOL || typed(args.protocol, arguments));
    FUZZ_CHECK(!args.api_key || typed(*args.api_key, arguments));
    return 0;
}
