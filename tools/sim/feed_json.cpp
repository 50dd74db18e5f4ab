/*
 * Writes feed rows and whole messages as JSON text by appending to one string, with no document
 * tree in between. The row writers put out their members in a fixed order through small helpers
 * that leave a trailing comma, and closing an object or a list removes the last one. Symbol rows
 * in snapshots and updates take their form of absence from the symbol itself, so encoding the same
 * rows again gives the same text.
 */
#include "sim/feed_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "market/json_text.hpp"

namespace scanner::sim {
namespace {

template <class Number>
void append_number(std::string& out, Number value) {
    std::array<char, 32> digits{};
    // to_chars writes no terminator and ignores the locale, so the text runs exactly from digits
    // to end; 32 characters hold any 64-bit integer or a double in shortest form.
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), end);
}

// The name goes in unescaped, so it must be plain text without quotes or backslashes.
void append_key(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

template <class Number>
void append_member(std::string& out, std::string_view name, Number value) {
    append_key(out, name);
    append_number(out, value);
    out += ',';
}

// An omitted member adds nothing, not even a comma. A present 0 is not absent and is written as 0.
template <class Number>
void append_optional(std::string& out, std::string_view name, const std::optional<Number>& value,
                     AbsentField absent) {
    if (value) {
        append_member(out, name, *value);
    } else if (absent == AbsentField::null) {
        append_key(out, name);
        out += "null,";
    }
}

void append_optional_text(std::string& out, std::string_view name, const std::optional<std::string>& value,
                          AbsentField absent) {
    if (!value && absent == AbsentField::omitted) return;
    append_key(out, name);
    if (value) {
        market::append_json_string(out, *value);
    } else {
        out += "null";
    }
    out += ',';
}

void close_object(std::string& out) {
    // Needs at least one member before it: straight after "{" this would overwrite the brace.
    out.back() = '}';  // replaces the last member's comma
}

template <class Row, class AppendRow>
std::string encode_rows(std::string_view type, std::span<const Row> rows, AppendRow append_row) {
    std::string out;
    // An estimate that saves reallocations, 30,064 bytes for 100 rows; longer text still grows the
    // string.
    out.reserve(64 + rows.size() * 300);
    out += "{\"type\":\"";
    out += type;
    out += "\",\"symbols\":[";
    for (const Row& row : rows) {
        append_row(out, row);
        out += ',';
    }
    // With no rows the last character is "[", which must stay so that the list closes as [].
    if (!rows.empty()) out.pop_back();
    out += "]}";
    return out;
}

// Rows alternate between the two forms of "absent", so both reach the client.
AbsentField absent_form(const market::SymbolRow& row) {
    // IBM gives 3 + 73 = 76, even, so its absent fields are omitted; AAPL gives 4 + 65 = 69, odd,
    // so they become null. The cast keeps a byte above 127 from turning negative.
    const std::size_t first = row.sym.empty() ? 0 : static_cast<unsigned char>(row.sym.front());
    return (row.sym.size() + first) % 2 == 0 ? AbsentField::omitted : AbsentField::null;
}

}  // namespace

void append_symbol_row(std::string& out, const market::SymbolRow& row, AbsentField absent) {
    out += '{';
    append_key(out, "sym");
    market::append_json_string(out, row.sym);
    out += ',';
    append_optional_text(out, "name", row.name, absent);
    append_member(out, "last", row.last);
    append_optional(out, "chg", row.chg, absent);
    append_member(out, "vol", row.vol);
    append_optional(out, "rvol", row.rvol, absent);
    append_optional(out, "float", row.share_float, absent);
    append_optional(out, "gap", row.gap, absent);
    append_member(out, "hod", row.hod);
    append_member(out, "hodc", row.hodc);
    append_member(out, "dvol", row.dvol);
    append_optional(out, "mcap", row.mcap, absent);
    append_optional_text(out, "sector", row.sector, absent);
    append_member(out, "tc", row.tc);
    append_member(out, "vpm", row.vpm);
    close_object(out);
}

void append_ah_row(std::string& out, const market::AhRow& row) {
    out += '{';
    append_key(out, "sym");
    market::append_json_string(out, row.sym);
    out += ',';
    append_optional_text(out, "name", row.name, AbsentField::omitted);
    append_member(out, "last", row.last);
    append_member(out, "prev", row.prev);
    append_member(out, "chg", row.chg);
    append_member(out, "vol", row.vol);
    append_member(out, "dvol", row.dvol);
    close_object(out);
}

std::string encode_snapshot(std::span<const market::SymbolRow> rows) {
    return encode_rows("snapshot", rows, [](std::string& out, const market::SymbolRow& row) {
        append_symbol_row(out, row, absent_form(row));
    });
}

std::string encode_update(std::span<const market::SymbolRow> rows) {
    return encode_rows("update", rows, [](std::string& out, const market::SymbolRow& row) {
        append_symbol_row(out, row, absent_form(row));
    });
}

std::string encode_after_hours(std::span<const market::AhRow> rows) {
    return encode_rows("afterhours", rows, append_ah_row);
}

std::string encode_ping() { return R"({"type":"ping"})"; }

}  // namespace scanner::sim
