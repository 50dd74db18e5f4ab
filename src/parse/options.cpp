#include "parse/options.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "parse/similarity.hpp"
#include "text/utf8.hpp"

namespace scanner::parse {
namespace {

// The project's version and build tag, which the build passes in.
constexpr std::string_view PROGRAM_VERSION = SCANNER_VERSION_TEXT;

enum class OptionId { Url, MaxRows, Protocol, QuicUrl, ApiKey };

// One option that takes a value, as the help screen and the error reports show it.
struct ValueOption {
    OptionId id;
    std::string_view long_name;
    std::string_view value_name;
    std::string_view help;
};

// In field order, which is also the help screen's order.
constexpr std::array<ValueOption, 5> VALUE_OPTIONS{{
    {OptionId::Url, "url", "URL", "WebSocket URL (tickstone-api or direct market-scanner)"},
    {OptionId::MaxRows, "max-rows", "MAX_ROWS", ""},
    {OptionId::Protocol, "protocol", "PROTOCOL", "Transport protocol: \"ws\" or \"quic\""},
    {OptionId::QuicUrl, "quic-url", "QUIC_URL", "QUIC endpoint URL"},
    {OptionId::ApiKey, "api-key", "API_KEY", "API key for tickstone-api authentication"},
}};

// A flag that ends parsing at once with a text on standard output.
struct InfoFlag {
    char short_name;
    std::string_view long_name;
    std::string_view help;
};

constexpr InfoFlag HELP_FLAG{'h', "help", "Print help"};
constexpr InfoFlag VERSION_FLAG{'V', "version", "Print version"};

// Every long name, in the order a similar-name hint prefers on a tie (later wins).
constexpr std::array<std::string_view, 7> LONG_NAMES{"url",     "max-rows", "protocol", "quic-url",
                                                     "api-key", "help",     "version"};

constexpr std::string_view USAGE_LINE = "Usage: scanner-tui [OPTIONS]";

// The default the help screen shows; the API key has none.
std::optional<std::string> default_text(OptionId id) {
    switch (id) {
        case OptionId::Url:
            return std::string(DEFAULT_URL);
        case OptionId::MaxRows:
            return std::to_string(DEFAULT_MAX_ROWS);
        case OptionId::Protocol:
            return std::string(DEFAULT_PROTOCOL);
        case OptionId::QuicUrl:
            return std::string(DEFAULT_QUIC_URL);
        case OptionId::ApiKey:
            return std::nullopt;
    }
    return std::nullopt;
}

const ValueOption& option(OptionId id) { return VALUE_OPTIONS[static_cast<std::size_t>(id)]; }

// "--max-rows <MAX_ROWS>": how errors and the help screen name an option.
std::string display_name(const ValueOption& value_option) {
    return "--" + std::string(value_option.long_name) + " <" + std::string(value_option.value_name) + ">";
}

ExitRequest usage_error(std::string_view message) {
    std::string err = "error: ";
    err += message;
    err += "\n\n";
    err += USAGE_LINE;
    err += "\n\nFor more information, try '--help'.\n";
    return {EXIT_USAGE_ERROR, {}, std::move(err)};
}

ExitRequest unexpected_argument(std::string_view argument) {
    return usage_error("unexpected argument '" + std::string(argument) + "' found");
}

// An unknown "--name": names it without any "=value", with a hint when a
// defined long name is close.
ExitRequest unknown_long_option(std::string_view name) {
    std::string message = "unexpected argument '--" + std::string(name) + "' found";
    if (const auto similar = most_similar(name, LONG_NAMES)) {
        message += "\n\n  tip: a similar argument exists: '--" + std::string(*similar) + "'";
    }
    return usage_error(message);
}

ExitRequest value_missing(OptionId id) {
    return usage_error("a value is required for '" + display_name(option(id)) + "' but none was supplied");
}

ExitRequest used_twice(OptionId id) {
    return usage_error("the argument '" + display_name(option(id)) + "' cannot be used multiple times");
}

ExitRequest info_request(const InfoFlag& flag) {
    return {EXIT_INFO, flag.short_name == HELP_FLAG.short_name ? help_text() : version_text(), {}};
}

// Decimal digits after an optional "+", fitting in 64 bits; the error is the reason.
std::expected<std::uint64_t, std::string_view> parse_row_limit(std::string_view text) {
    constexpr std::string_view EMPTY = "cannot parse integer from empty string";
    constexpr std::string_view INVALID_DIGIT = "invalid digit found in string";
    constexpr std::string_view TOO_LARGE = "number too large to fit in target type";
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

    if (text.empty()) return std::unexpected(EMPTY);
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected(INVALID_DIGIT);
    }
    // Left to right: whichever comes first, a bad character or the overflow, is the reason.
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(INVALID_DIGIT);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > MAX / 10 || value * 10 > MAX - digit) return std::unexpected(TOO_LARGE);
        value = value * 10 + digit;
    }
    return value;
}

// Parsing state. A value-taking option without an attached value waits as
// `pending` until its value arrives; it is checked and stored ("resolved")
// only when the next option or flag is handled or the list ends. An unknown
// argument is reported in its place, whatever the pending option holds.
class ArgParser {
public:
    std::expected<Args, ExitRequest> run(std::span<const std::string_view> arguments) {
        bool after_double_dash = false;
        for (const std::string_view argument : arguments) {
            if (!text::is_valid_utf8(argument)) {
                return std::unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
            }
            // After "--" everything is a positional argument, and there are none.
            if (after_double_dash) return std::unexpected(unexpected_argument(argument));
            if (argument == "--") {
                after_double_dash = true;
                continue;
            }
            if (argument.starts_with("--")) {
                if (auto outcome = long_argument(argument.substr(2)); !outcome) {
                    return std::unexpected(std::move(outcome.error()));
                }
                continue;
            }
            if (argument.size() > 1 && argument.front() == '-') {
                return std::unexpected(short_flags(argument.substr(1)));
            }
            // A plain value: only a waiting option can take it ("-" alone counts as a value).
            if (pending_ && !pending_->value) {
                pending_->value = argument;
                continue;
            }
            return std::unexpected(unexpected_argument(argument));
        }
        if (auto resolved = resolve_pending(); !resolved) return std::unexpected(std::move(resolved.error()));
        return args_;
    }

private:
    struct Pending {
        OptionId id;
        std::optional<std::string_view> value;
    };

    // "--name" or "--name=value", without the leading dashes.
    std::expected<void, ExitRequest> long_argument(std::string_view body) {
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const std::optional<std::string_view> attached =
            equals == std::string_view::npos ? std::nullopt : std::optional(body.substr(equals + 1));

        const auto found = std::ranges::find(VALUE_OPTIONS, name, &ValueOption::long_name);
        if (found != VALUE_OPTIONS.end()) {
            if (auto resolved = resolve_pending(); !resolved) return resolved;
            if (attached) return store(found->id, *attached);
            pending_ = Pending{found->id, std::nullopt};
            return {};
        }
        for (const InfoFlag* flag : {&HELP_FLAG, &VERSION_FLAG}) {
            if (name != flag->long_name) continue;
            if (attached) {
                return std::unexpected(usage_error("unexpected value '" + std::string(*attached) +
                                                   "' for '--" + std::string(flag->long_name) +
                                                   "' found; no more were expected"));
            }
            if (auto resolved = resolve_pending(); !resolved) return resolved;
            return std::unexpected(info_request(*flag));
        }
        return std::unexpected(unknown_long_option(name));
    }

    // "-hV…": the first flag decides, since both defined flags end parsing.
    ExitRequest short_flags(std::string_view flags) {
        const std::string_view first = text::first_code_points(flags, 1);
        for (const InfoFlag* flag : {&HELP_FLAG, &VERSION_FLAG}) {
            if (first != std::string_view(&flag->short_name, 1)) continue;
            if (auto resolved = resolve_pending(); !resolved) return std::move(resolved.error());
            return info_request(*flag);
        }
        return unexpected_argument("-" + std::string(first));
    }

    std::expected<void, ExitRequest> resolve_pending() {
        if (!pending_) return {};
        const Pending pending = *pending_;
        pending_.reset();
        if (!pending.value) return std::unexpected(value_missing(pending.id));
        return store(pending.id, *pending.value);
    }

    std::expected<void, ExitRequest> store(OptionId id, std::string_view value) {
        auto& seen = seen_[static_cast<std::size_t>(id)];
        if (seen) return std::unexpected(used_twice(id));
        seen = true;
        switch (id) {
            case OptionId::Url:
                args_.url = value;
                break;
            case OptionId::MaxRows: {
                const auto limit = parse_row_limit(value);
                if (!limit) {
                    return std::unexpected(usage_error("invalid value '" + std::string(value) + "' for '" +
                                                       display_name(option(id)) +
                                                       "': " + std::string(limit.error())));
                }
                args_.max_rows = *limit;
                break;
            }
            case OptionId::Protocol:
                args_.protocol = value;
                break;
            case OptionId::QuicUrl:
                args_.quic_url = value;
                break;
            case OptionId::ApiKey:
                args_.api_key = std::string(value);
                break;
        }
        return {};
    }

    Args args_;
    std::array<bool, VALUE_OPTIONS.size()> seen_{};
    std::optional<Pending> pending_;
};

}  // namespace

ParseOutcome parse_args(std::span<const std::string_view> arguments) { return ArgParser{}.run(arguments); }

std::string help_text() {
    // One line per option: switches from column 2 (long-only options leave
    // room for a short form), the help from a shared column two spaces past
    // the longest switch text.
    struct Line {
        std::string switches;
        std::string about;
    };
    std::vector<Line> lines;
    std::size_t longest = 0;
    for (const ValueOption& value_option : VALUE_OPTIONS) {
        const std::string name = display_name(value_option);
        longest = std::max(longest, name.size());
        std::string about(value_option.help);
        if (const auto shown = default_text(value_option.id)) {
            if (!about.empty()) about += ' ';
            about += "[default: " + *shown + "]";
        }
        lines.push_back({"      " + name, std::move(about)});
    }
    for (const InfoFlag* flag : {&HELP_FLAG, &VERSION_FLAG}) {
        longest = std::max(longest, flag->long_name.size() + 2);
        lines.push_back({std::string("  -") + flag->short_name + ", --" + std::string(flag->long_name),
                         std::string(flag->help)});
    }
    const std::size_t about_column = 2 + 4 + longest + 2;

    std::string text = std::string(PROGRAM_DESCRIPTION) + "\n\n" + std::string(USAGE_LINE) + "\n\nOptions:\n";
    for (const Line& line : lines) {
        text += line.switches;
        text.append(about_column - line.switches.size(), ' ');
        text += line.about;
        text += '\n';
    }
    return text;
}

std::string version_text() { return std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) + "\n"; }

void hide_option_values(std::span<char*> arguments, std::string_view option) {
    auto hide = [](char* value) {
        for (; *value != '\0'; ++value) *value = 'x';
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        char* argument = arguments[i];
        const std::string_view text = argument;
        if (text == "--") return;
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos) {
            if (text.substr(0, equals) == option) hide(argument + equals + 1);
            continue;
        }
        // An option without "=": the next argument is its value.
        if (i + 1 < arguments.size()) {
            if (text == option) hide(arguments[i + 1]);
            ++i;
        }
    }
}

}  // namespace scanner::parse
