// Realistic feed rows and their JSON texts, generated deterministically from a
// seed, for benchmarks, tests and local feed tools.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "market/json_text.hpp"
#include "market/schema.hpp"

namespace scanner::fixture {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    // Any seed works, zero included, because next() moves the state on before mixing it. Equal
    // seeds give equal sequences.
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        // The state advances by a fixed odd step and wraps modulo 2^64, so it passes through every
        // 64-bit value before repeating. The lines below only scramble a copy, which leaves that
        // cycle intact.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high).
    std::int64_t between(std::int64_t low, std::int64_t high) {
        // high must be greater than low: equal bounds would divide by zero. With bounds 0 and 100,
        // a draw of 1234 gives 34.
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low));
    }
    // A price-like value with two decimals in [low, high).
    double cents(double low, double high) {
        // Drawing whole hundredths and dividing last keeps the value to two decimals: 0.5 and
        // 500.0 become 50 and 50000, so results run from 0.50 to 499.99.
        return static_cast<double>(
                   between(static_cast<std::int64_t>(low * 100), static_cast<std::int64_t>(high * 100))) /
               100.0;
    }
    // The draw is 0 to 99, so 0 percent never holds and 100 always does.
    bool chance(int percent) { return between(0, 100) < percent; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        // Returns a reference into the caller's array, which must outlive its use. The array must
        // not be empty, as N is the divisor.
        return items[next() % N];
    }

private:
    std::uint64_t state_;
};

// Several entries hold letters outside ASCII, so generated names differ in byte length and
// character count. Reordering or resizing a table changes the names a seed yields.
inline constexpr std::array<std::string_view, 16> NAME_WORDS{
    "Acme",   "Northern", "Pacific", "Global",   "Société", "Zürich",    "Ørsted", "Nestlé",
    "Summit", "Quantum",  "Harbor",  "Crescent", "Atlas",   "São Paulo", "Kōbe",   "Vertex"};
inline constexpr std::array<std::string_view, 12> NAME_TAILS{
    "Holdings Inc.", "Therapeutics",    "Mining Corp.", "Energy Ltd.", "Générale S.A.", "Technologies",
    "Bancorp",       "Pharmaceuticals", "Group AG",     "Resources",   "株式会社",      "Systems Inc."};
inline constexpr std::array<std::string_view, 12> SECTORS{
    "Technology", "Healthcare",      "Financial Services",     "Consumer Cyclical",
    "Energy",     "Industrials",     "Communication Services", "Real Estate",
    "Utilities",  "Basic Materials", "Consumer Defensive",     "Télécommunications"};

// A distinct ticker for every index: A to Z, then AA, AB and so on.
inline std::string ticker(std::size_t index) {
    std::string sym;
    // There is no zero digit, hence the decrement before each remainder. Index 26 starts as 27,
    // drops to 26 and gives A, then 26 / 26 leaves 1, which drops to 0 and gives another A: AA.
    for (std::size_t rest = index + 1; rest > 0; rest /= 26) {
        --rest;
        sym.insert(sym.begin(), static_cast<char>('A' + rest % 26));
    }
    return sym;
}

// `count` rows with distinct symbols and every field present.
inline std::vector<market::SymbolRow> make_symbol_rows(std::size_t count, std::uint64_t seed = 1) {
    // One generator serves the whole batch in row order, so adding, removing or moving a draw
    // changes the values that follow it.
    Random random(seed);
    std::vector<market::SymbolRow> rows;
    rows.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        market::SymbolRow row;
        row.sym = ticker(index);
        row.name = std::string(random.pick(NAME_WORDS)) + " " + std::string(random.pick(NAME_TAILS));
        row.last = random.cents(0.5, 500.0);
        row.chg = random.cents(-40.0, 120.0);
        row.vol = random.between(1'000, 80'000'000);
        row.rvol = random.cents(0.1, 25.0);
        row.share_float = random.between(1'000'000, 5'000'000'000);
        row.gap = random.cents(-20.0, 60.0);
        // The added amount is never negative, so hod is never below last.
        row.hod = row.last + random.cents(0.0, 5.0);
        row.hodc = static_cast<std::uint32_t>(random.between(0, 40));
        // Derived, not drawn, so it agrees with the row: vol 2000 at last 1.50 gives 3000. Both
        // must be set before this line.
        row.dvol = static_cast<double>(row.vol) * row.last;
        row.mcap = static_cast<double>(random.between(10'000'000, 900'000'000'000));
        row.sector = std::string(random.pick(SECTORS));
        row.tc = random.between(0, 200'000);
        row.vpm = random.between(0, 2'000'000);
        rows.push_back(std::move(row));
    }
    return rows;
}

// `count` after-hours rows with distinct symbols and every field present.
inline std::vector<market::AhRow> make_ah_rows(std::size_t count, std::uint64_t seed = 1) {
    Random random(seed);
    std::vector<market::AhRow> rows;
    rows.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        market::AhRow row;
        row.sym = ticker(index);
        row.name = std::string(random.pick(NAME_WORDS)) + " " + std::string(random.pick(NAME_TAILS));
        row.prev = random.cents(0.5, 300.0);
        row.chg = random.cents(0.1, 80.0);
        // Computed from prev and chg so that the three agree: prev 200 with chg 10 gives about
        // 220. The result is not rounded to cents and may carry many decimals.
        row.last = row.prev * (1.0 + row.chg / 100.0);
        row.vol = random.between(100, 5'000'000);
        row.dvol = static_cast<double>(row.vol) * row.last;
        rows.push_back(std::move(row));
    }
    return rows;
}

// JSON writers. Numbers are written in their shortest round-trip form, so a
// decoded row compares equal to the row it was written from.
inline void append_json(std::string& out, std::string_view text) { market::append_json_string(out, text); }

template <class Number>
requires std::is_arithmetic_v<Number>
inline void append_json(std::string& out, Number value) {
    // Room enough for any 64-bit integer or shortest-form double, so the conversion's error code
    // is not checked. Values must be finite, since infinities and NaN have no JSON form.
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

template <class T>
inline void append_json(std::string& out, const std::optional<T>& value) {
    if (value) {
        append_json(out, *value);
    } else {
        // An empty optional keeps its member in the object, with null as the value.
        out += "null";
    }
}

template <class T>
inline void append_member(std::string& out, std::string_view name, const T& value) {
    // The caller must already have written the opening brace. A last character other than that
    // brace means a member came before, so a comma is due; a written value cannot mislead this, as
    // strings end in a quote.
    if (out.back() != '{') out += ',';
    append_json(out, name);
    out += ':';
    append_json(out, value);
}

inline void append_json(std::string& out, const market::SymbolRow& row) {
    out += '{';
    append_member(out, "sym", row.sym);
    append_member(out, "name", row.name);
    append_member(out, "last", row.last);
    append_member(out, "chg", row.chg);
    append_member(out, "vol", row.vol);
    append_member(out, "rvol", row.rvol);
    // The one key that differs from its field's name, since float is a C++ keyword.
    append_member(out, "float", row.share_float);
    append_member(out, "gap", row.gap);
    append_member(out, "hod", row.hod);
    append_member(out, "hodc", row.hodc);
    append_member(out, "dvol", row.dvol);
    append_member(out, "mcap", row.mcap);
    append_member(out, "sector", row.sector);
    append_member(out, "tc", row.tc);
    append_member(out, "vpm", row.vpm);
    out += '}';
}

inline void append_json(std::string& out, const market::AhRow& row) {
    out += '{';
    append_member(out, "sym", row.sym);
    append_member(out, "name", row.name);
    append_member(out, "last", row.last);
    append_member(out, "prev", row.prev);
    append_member(out, "chg", row.chg);
    append_member(out, "vol", row.vol);
    append_member(out, "dvol", row.dvol);
    out += '}';
}

// One feed text: {"type":TYPE,"symbols":[ROWS...]}.
template <class Row>
inline std::string message_json(std::string_view type, const std::vector<Row>& rows) {
    std::string out;
    // A size estimate to limit reallocation, not a limit: 100 rows reserve 30064 bytes, and longer
    // text still grows the string.
    out.reserve(64 + rows.size() * 300);
    out += "{\"type\":";
    append_json(out, type);
    out += ",\"symbols\":[";
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // Commas go only between rows, so an empty vector yields an empty array.
        if (index > 0) out += ',';
        // The row overloads must stay declared above this template: the row types live in another
        // namespace, so argument-dependent lookup would not find a later one.
        append_json(out, rows[index]);
    }
    out += "]}";
    return out;
}

}  // namespace scanner::fixture
