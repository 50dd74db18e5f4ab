// decode_message against its floor (a bare simdjson DOM parse of the same text)
// and against a typical nlohmann::json decode into the same records.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "market/decoder.hpp"
#include "support/market_fixture.hpp"

namespace {

using namespace scanner;
using market::AhRow;
using market::SymbolRow;

// The text is built on the first call and kept in a function-local static, so later calls cost
// only a reference. The benchmarks call this before their timed loops, which keeps the building
// out of the measurement. The function itself serves as the template argument that picks a
// benchmark's input.
const std::string& snapshot_text() {
    static const std::string text = fixture::message_json("snapshot", fixture::make_symbol_rows(10'000, 1));
    return text;
}

const std::string& snapshot_100k_text() {
    static const std::string text = fixture::message_json("snapshot", fixture::make_symbol_rows(100'000, 1));
    return text;
}

const std::string& update_text() {
    static const std::string text = fixture::message_json("update", fixture::make_symbol_rows(100, 2));
    return text;
}

// The same update with one integer beyond 64 bits in an ignored member: the
// rare text that costs the decoder a second look and a second parse.
const std::string& big_integer_update_text() {
    static const std::string text = [] {
        std::string out = update_text();
        // Steps past the two characters of the first "[{", so the insertion lands just inside the
        // first row. This relies on the fixture writing the array with no space between bracket
        // and brace.
        const std::size_t first_row = out.find("[{") + 2;
        // The number is 2^64, one more than the largest std::uint64_t. The trailing comma joins it
        // to the row's existing first member, so the row must not be empty.
        out.insert(first_row, R"("seq":18446744073709551616,)");
        return out;
    }();
    return text;
}

// The straightforward nlohmann decode: parse to a tree, then read each member
// with the same type rules (duplicate members cannot be seen: the tree keeps
// the last one).
namespace typical {

using nlohmann::json;

// Integers pass too: 5 is read as 5.0. Strings, booleans and null throw.
double number(const json& value) {
    if (!value.is_number()) throw std::runtime_error("not a number");
    return value.get<double>();
}

// Accepts only what the parser stored as an integer: 5 passes, while 5.0 is held as floating point
// and throws, as does an integer too large for 64 bits.
std::int64_t integer(const json& value) {
    if (!value.is_number_integer()) throw std::runtime_error("not an integer");
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 gets this far
    // and would turn negative in the signed read below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
        throw std::runtime_error("out of range");
    }
    return value.get<std::int64_t>();
}

// A value that is not a string makes get throw a json exception, which decode turns into an error
// result.
std::string text(const json& value) { return value.get<std::string>(); }

// A missing member and an explicit null both give nullopt, but a present value of the wrong type
// still throws from read. The return type follows the reader: number gives an optional double,
// text an optional string.
template <class Read>
auto optional(const json& row, const char* key, Read read) -> std::optional<decltype(read(row))> {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    return read(*it);
}

// Members read through at() are required, since at() throws when the key is absent; those read
// through optional() may be missing or null. One bad member throws out of the whole decode, so no
// partial list of rows is ever returned.
SymbolRow symbol_row(const json& row) {
    if (!row.is_object()) throw std::runtime_error("row is not an object");
    SymbolRow out;
    out.sym = text(row.at("sym"));
    out.name = optional(row, "name", text);
    out.last = number(row.at("last"));
    out.chg = optional(row, "chg", number);
    out.vol = integer(row.at("vol"));
    out.rvol = optional(row, "rvol", number);
    out.share_float = optional(row, "float", integer);
    out.gap = optional(row, "gap", number);
    out.hod = number(row.at("hod"));
    const json& hodc = row.at("hodc");
    // Negative integers are stored as signed and so fail the first test. The second keeps the
    // narrowing below lossless: 4294967295 passes, 4294967296 throws.
    if (!hodc.is_number_unsigned() || hodc.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("hodc out of range");
    }
    out.hodc = hodc.get<std::uint32_t>();
    out.dvol = number(row.at("dvol"));
    out.mcap = optional(row, "mcap", number);
    out.sector = optional(row, "sector", text);
    out.tc = integer(row.at("tc"));
    out.vpm = integer(row.at("vpm"));
    return out;
}

// The values are positional, so their order must match the members of AhRow. Here chg is required,
// whereas symbol_row lets it be absent.
AhRow ah_row(const json& row) {
    if (!row.is_object()) throw std::runtime_error("row is not an object");
    return AhRow{text(row.at("sym")),    optional(row, "name", text), number(row.at("last")),
                 number(row.at("prev")), number(row.at("chg")),       integer(row.at("vol")),
                 number(row.at("dvol"))};
}

// Row can't be deduced from the arguments, so callers name it and pass the matching reader.
template <class Row, class Read>
std::vector<Row> rows(const json& message, Read read) {
    const json& symbols = message.at("symbols");
    if (!symbols.is_array()) throw std::runtime_error("symbols is not an array");
    std::vector<Row> out;
    out.reserve(symbols.size());
    for (const json& row : symbols) out.push_back(read(row));
    return out;
}

// The helpers report failure by throwing, and this is the one place that catches, turning parse
// errors, missing members and failed checks alike into a DecodeError.
market::DecodeResult decode(std::string_view input) {
    try {
        const json message = json::parse(input);
        if (!message.is_object()) throw std::runtime_error("message is not an object");
        const std::string type = message.at("type").get<std::string>();
        // Answered before rows() runs, so a ping needs no symbols member.
        if (type == "ping") return market::Ping{};
        if (type == "snapshot") return market::Snapshot{rows<SymbolRow>(message, symbol_row)};
        if (type == "update") return market::Update{rows<SymbolRow>(message, symbol_row)};
        if (type == "afterhours") return market::AfterHoursGainers{rows<AhRow>(message, ah_row)};
        throw std::runtime_error("unknown type");
    } catch (const std::exception& error) {
        return std::unexpected(market::DecodeError{error.what()});
    }
}

}  // namespace typical

// Gives 0 for a failed decode, a message without symbols and an empty list alike. The benchmarks
// take 0 as failure, so their texts must hold at least one row.
std::size_t row_count(const market::DecodeResult& result) {
    if (!result) return 0;
    return std::visit(
        [](const auto& message) -> std::size_t {
            if constexpr (requires { message.symbols; }) {
                return message.symbols.size();
            } else {
                return 0;
            }
        },
        *result);
}

// Both decoders must yield the same records, or the comparison means nothing.
bool same_message(const market::DecodeResult& left, const market::DecodeResult& right) {
    // Two failures do not count as agreement.
    if (!left || !right) return false;
    return std::visit(
        [&right](const auto& message) {
            using Kind = std::remove_cvref_t<decltype(message)>;
            // Null when right holds a different kind of message, for example an update against a
            // snapshot with equal rows.
            const Kind* other = std::get_if<Kind>(&*right);
            if (other == nullptr) return false;
            if constexpr (requires { message.symbols; }) {
                return message.symbols == other->symbols;
            } else {
                return true;
            }
        },
        *left);
}

// Decodes as a feed does, or (WholeText) with every text parsed whole, the way
// texts larger than DECODER_RETAINED_CAPACITY were parsed before they were
// parsed in pieces.
template <const std::string& (*Text)(), bool WholeText = false>
void BM_DecodeMessage(benchmark::State& state) {
    const std::string& text = Text();
    // One decoder for the run, as a feed keeps one: its parser is reused for
    // texts up to DECODER_RETAINED_CAPACITY and made afresh for larger ones.
    market::DecoderTuning tuning;
    // With the limit at the largest size_t, no text can exceed it.
    if (WholeText) tuning.whole_text_limit = std::numeric_limits<std::size_t>::max();
    market::Decoder decoder(tuning);
    for (auto _ : state) {
        market::DecodeResult result = decoder.decode(text);
        if (row_count(result) == 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(result);
        // Freeing the rows is their receiver's cost, not the decoder's.
        state.PauseTiming();
        // Replacing the result destroys its rows while the clock is stopped; left to the end of
        // the loop body, that would happen after timing resumes.
        result = market::Ping{};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_BareSimdjsonParse(benchmark::State& state) {
    // simdjson reads in blocks past the end of the text, so it needs padding there. The padded
    // copy is made once, outside the timing.
    const simdjson::padded_string text(Text());
    // Kept across iterations so its buffers are reused. The parsed root refers into the parser and
    // is valid only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_NlohmannDecode(benchmark::State& state) {
    const std::string& text = Text();
    // Checked once, untimed. On disagreement the skip keeps the loop below from running, so no
    // misleading time is reported.
    if (!same_message(typical::decode(text), market::decode_message(text))) {
        state.SkipWithError("decoders disagree");
    }
    for (auto _ : state) {
        market::DecodeResult result = typical::decode(text);
        if (row_count(result) == 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(result);
        // Freeing the rows is their receiver's cost, not the decoder's.
        state.PauseTiming();
        result = market::Ping{};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_DecodeMessage<snapshot_text>)->Name("Snapshot10k/decode_message")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMessage<snapshot_text, true>)
    ->Name("Snapshot10k/decode_whole_text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMessage<snapshot_100k_text>)
    ->Name("Snapshot100k/decode_message")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMessage<snapshot_100k_text, true>)
    ->Name("Snapshot100k/decode_whole_text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSimdjsonParse<snapshot_text>)
    ->Name("Snapshot10k/bare_simdjson_parse")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDecode<snapshot_text>)
    ->Name("Snapshot10k/nlohmann_decode")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMessage<update_text>)->Name("Update100/decode_message")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSimdjsonParse<update_text>)
    ->Name("Update100/bare_simdjson_parse")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDecode<update_text>)->Name("Update100/nlohmann_decode")->Unit(benchmark::kMicrosecond);
// Compare with Update100/decode_message: the texts differ only by the inserted member, so the gap
// is the price of that integer.
BENCHMARK(BM_DecodeMessage<big_integer_update_text>)
    ->Name("Update100WithBigInteger/decode_message")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
