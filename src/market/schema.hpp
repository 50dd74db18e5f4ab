// The feed's message schema: the records every feed text decodes into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scanner::market {

// One scanner row for one symbol, as the feed sends it. Each field is decoded
// from the JSON member of the same name.
struct SymbolRow {
    std::string sym;                          // ticker symbol, the row's identity
    std::optional<std::string> name;          // descriptive name, searched along with sym
    double last = 0.0;                        // last price
    std::optional<double> chg;                // change in percent
    std::int64_t vol = 0;                     // volume
    std::optional<double> rvol;               // relative volume
    std::optional<std::int64_t> share_float;  // share float; JSON member "float"
    std::optional<double> gap;                // gap in percent
    double hod = 0.0;                         // high of day
    std::uint32_t hodc = 0;                   // number of new highs of day
    double dvol = 0.0;                        // dollar volume
    std::optional<double> mcap;               // market capitalisation
    std::optional<std::string> sector;        // sector name
    std::int64_t tc = 0;                      // activity count
    std::int64_t vpm = 0;                     // volume per minute

    bool operator==(const SymbolRow&) const = default;
};

// One row of the after-hours gainers list.
struct AhRow {
    std::string sym;                  // ticker symbol
    std::optional<std::string> name;  // descriptive name
    double last = 0.0;                // last price
    double prev = 0.0;                // previous price
    double chg = 0.0;                 // change in percent
    std::int64_t vol = 0;             // volume
    double dvol = 0.0;                // dollar volume

    bool operator==(const AhRow&) const = default;
};

// "type": "snapshot": the complete set of rows, replacing all rows held.
struct Snapshot {
    std::vector<SymbolRow> symbols;
};

// "type": "update": rows to add or replace, whole.
struct Update {
    std::vector<SymbolRow> symbols;
};

// "type": "afterhours": the complete after-hours gainers list.
struct AfterHoursGainers {
    std::vector<AhRow> symbols;
};

// "type": "ping": carries nothing.
struct Ping {};

using WsMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

// Why a text did not decode. Nothing shows or stores it; it helps tests and debugging.
struct DecodeError {
    std::string description;
};

using DecodeResult = std::expected<WsMessage, DecodeError>;

// Longest text decode_message accepts; longer texts fail. Feed clients may use
// it to bound what they buffer for one message.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{256} * 1024 * 1024;

// Deepest nesting of non-empty arrays and objects decode_message accepts,
// counting the message object itself (an empty [] or {} one level deeper is
// still accepted); deeper texts fail cleanly, without recursion.
inline constexpr std::size_t MAX_NESTING_DEPTH = 64;

// Decodes one complete JSON text into one message, all or nothing: any rule the
// text breaks anywhere fails the whole text. The result owns all its strings.
// Thread-safe; each thread reuses its own parser.
DecodeResult decode_message(std::string_view text);

}  // namespace scanner::market
