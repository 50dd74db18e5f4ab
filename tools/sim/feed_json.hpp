// The feed's JSON wire form, written from the schema's records.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "market/schema.hpp"

namespace scanner::sim {

// How an absent optional field is written: both forms decode to "none".
enum class AbsentField {
    omitted,  // the member is left out
    null,     // the member is written as null
};

// Appends one row object. Floats are written in their shortest round-trip form,
// so decoding gives back exactly the same values.
void append_symbol_row(std::string& out, const market::SymbolRow& row, AbsentField absent);
void append_ah_row(std::string& out, const market::AhRow& row);

// Whole messages: {"type":"snapshot"|"update"|"afterhours","symbols":[...]} and {"type":"ping"}.
std::string encode_snapshot(std::span<const market::SymbolRow> rows);
std::string encode_update(std::span<const market::SymbolRow> rows);
std::string encode_after_hours(std::span<const market::AhRow> rows);
std::string encode_ping();

}  // namespace scanner::sim
