// The feed's message schema: the records every feed text decodes into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scanner::market {

// The upper-case form of a row's name that searches compare with (see
// market/search_name.hpp), filled when the row is applied; empty for a row
// without a name or one not applied through a MessageApplier. It is derived from
// the name, not sent by the feed, so it takes no part in comparing rows.
struct SearchName {
    // The byte values (each taken modulo 64, one bit each) that occur in the
    // row's sym or in `text`, filled along with it (market::byte_set_of): a
    // query holding a byte outside the set can match neither, and is told so
    // without reading either text. 0 when not filled.
    std::uint64_t byte_set = 0;
    std::string text;

    friend bool operator==(const SearchName&, const SearchName&) { return true; }
};

// One scanner row for one symbol, as the feed sends it. Each field is decoded
// from the JSON member of the same name.
struct SymbolRow {
    double last = 0.0;                        // last price
    double dvol = 0.0;                        // dollar volume
    std::optional<double> chg;                // change in percent
    std::uint32_t hodc = 0;                   // number of new highs of day
    std::int64_t vol = 0;                     // volume
    std::optional<double> gap;                // gap in percent
    std::int64_t tc = 0;                      // activity count
    std::int64_t vpm = 0;                     // volume per minute
    std::string sym;                          // ticker symbol, the row's identity
    SearchName search_name{};                 // derived from name, not decoded
    std::optional<std::string> sector;        // sector name
    std::optional<std::string> name;          // descriptive name, searched along with sym
    std::optional<double> rvol;               // relative volume
    std::optional<std::int64_t> share_float;  // share float; JSON member "float"
    double hod = 0.0;                         // high of day
    std::optional<double> mcap;               // market capitalisation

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
    SearchName search_name{};         // derived from name, not decoded

    bool operator==(const AhRow&) const = default;
};

// "type": "snapshot": the complete set of rows, replacing all rows held.
struct Snapshot {
    std::vector<SymbolRow> symbols;

    bool operator==(const Snapshot&) const = default;
};

// "type": "update": rows to add or replace, whole.
struct Update {
    std::vector<SymbolRow> symbols;

    bool operator==(const Update&) const = default;
};

// "type": "afterhours": the complete after-hours gainers list.
struct AfterHoursGainers {
    std::vector<AhRow> symbols;

    bool operator==(const AfterHoursGainers&) const = default;
};

// "type": "ping": carries nothing.
struct Ping {
    bool operator==(const Ping&) const = default;
};

using WsMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

}  // namespace scanner::market
