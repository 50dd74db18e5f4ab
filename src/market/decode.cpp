// decode_message on simdjson's DOM: the text is parsed and validated first (so
// malformed JSON anywhere, even inside ignored members, fails), then the tape
// is walked once and every value is copied into owned records. A large text
// has its "symbols" array parsed and converted a piece at a time; the message
// stands only once every piece and the rest of the text have parsed, and the
// first fault met fails it without reading further.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "market/decoder.hpp"
#include "market/detail/json_pieces.hpp"
#include "market/detail/reused_text.hpp"
#include "market/json_numbers.hpp"

namespace scanner::market {
namespace {

namespace dom = simdjson::dom;

// First allocation of a decoder's parser: enough for every small message.
constexpr std::size_t INITIAL_CAPACITY = std::size_t{64} * 1024;
// The reader fails a text once a non-empty container opens at its depth
// setting, hence one more than the deepest level allowed.
constexpr std::size_t READER_DEPTH = MAX_NESTING_DEPTH + 1;

static_assert(DECODE_PADDING >= simdjson::SIMDJSON_PADDING, "in-place parsing reads this far past a text");

using Outcome = std::expected<void, DecodeError>;

std::unexpected<DecodeError> fail(std::string description) {
    return std::unexpected(DecodeError{std::move(description)});
}

std::unexpected<DecodeError> fail(std::string_view what, simdjson::error_code code) {
    std::string description(what);
    description += ": ";
    description += simdjson::error_message(code);
    return fail(std::move(description));
}

// One row member the decoder fills: its JSON member name and its field.
template <class Row, class T>
struct Field {
    std::string_view name;
    T Row::*member;
};

template <class Row, class T>
Field(std::string_view, T Row::*) -> Field<Row, T>;

template <class Row>
struct RowFields;

template <>
struct RowFields<SymbolRow> {
    static constexpr std::tuple fields{
        Field{"sym", &SymbolRow::sym},           Field{"name", &SymbolRow::name},
        Field{"last", &SymbolRow::last},         Field{"chg", &SymbolRow::chg},
        Field{"vol", &SymbolRow::vol},           Field{"rvol", &SymbolRow::rvol},
        Field{"float", &SymbolRow::share_float}, Field{"gap", &SymbolRow::gap},
        Field{"hod", &SymbolRow::hod},           Field{"hodc", &SymbolRow::hodc},
        Field{"dvol", &SymbolRow::dvol},         Field{"mcap", &SymbolRow::mcap},
        Field{"sector", &SymbolRow::sector},     Field{"tc", &SymbolRow::tc},
        Field{"vpm", &SymbolRow::vpm},
    };
};

template <>
struct RowFields<AhRow> {
    static constexpr std::tuple fields{
        Field{"sym", &AhRow::sym},   Field{"name", &AhRow::name}, Field{"last", &AhRow::last},
        Field{"prev", &AhRow::prev}, Field{"chg", &AhRow::chg},   Field{"vol", &AhRow::vol},
        Field{"dvol", &AhRow::dvol},
    };
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Row>
constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(RowFields<Row>::fields)>;

template <class Row>
constexpr auto FIELD_NAMES = std::apply(
    [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
    RowFields<Row>::fields);

// Bit i set when field i must be present (its type is not optional).
template <class Row>
constexpr std::uint32_t REQUIRED_MASK = std::apply(
    [](const auto&... field) {
        std::uint32_t mask = 0;
        std::uint32_t bit = 1;
        ((mask |=
          IsOptional<std::remove_cvref_t<decltype(std::declval<Row&>().*field.member)>>::value ? 0 : bit,
          bit <<= 1),
         ...);
        return mask;
    },
    RowFields<Row>::fields);

static_assert(FIELD_COUNT<SymbolRow> <= 32 && FIELD_COUNT<AhRow> <= 32, "seen-field mask is 32 bits");

// The fewest bytes a row's text can take: braces, and its required members
// each with a one-character value. No text holds more rows than its size over
// this, which bounds what is reserved for rows before they are read.
template <class Row>
constexpr std::size_t MIN_ROW_TEXT = [] {
    const std::uint32_t required = REQUIRED_MASK<Row>;
    std::size_t bytes = 2;
    for (std::size_t i = 0; i < FIELD_COUNT<Row>; ++i) {
        if ((required >> i) & 1) bytes += FIELD_NAMES<Row>[i].size() + 5;  // "name":v,
    }
    return bytes - 1;  // no comma after the last member
}();

static_assert(MIN_ROW_TEXT<SymbolRow> > 2 && MIN_ROW_TEXT<AhRow> > 2, "every row has a required member");

constexpr std::size_t NO_FIELD = std::numeric_limits<std::size_t>::max();

// True when `key` is the name of field I. The name is a constant, so the
// comparison compiles to a length test and a few fixed-size loads.
template <class Row, std::size_t I>
bool is_field(std::string_view key) {
    constexpr std::string_view name = std::get<I>(RowFields<Row>::fields).name;
    return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// Index of the field named `key`, or NO_FIELD. Feeds usually send members in
// declaration order, so the field after the previous match is tried first.
template <class Row>
std::size_t find_field(std::string_view key, std::size_t hint) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::size_t found = NO_FIELD;
        if (((hint == I && is_field<Row, I>(key) && (found = I, true)) || ...)) return found;
        ((is_field<Row, I>(key) && (found = I, true)) || ...);
        return found;
    }
    (std::make_index_sequence<FIELD_COUNT<Row>>{});
}

// Value converters, one per field type. Each returns simdjson's error code.
// They sit in the innermost loop, hence always inlined.
[[gnu::always_inline]] inline simdjson::error_code read_value(dom::element value, std::string& out) {
    std::string_view text;
    if (auto error = value.get_string().get(text)) return error;
    assign_reusing(out, text);  // a recycled row's string keeps its memory
    return simdjson::SUCCESS;
}

// Any JSON number; integers convert to the nearest double.
[[gnu::always_inline]] inline simdjson::error_code read_value(dom::element value, double& out) {
    return value.get_double().get(out);
}

// Integer tokens only: the reader types 5.0 and 1e3 as doubles, which fail
// here, and integers above the signed maximum are out of range.
[[gnu::always_inline]] inline simdjson::error_code read_value(dom::element value, std::int64_t& out) {
    return value.get_int64().get(out);
}

[[gnu::always_inline]] inline simdjson::error_code read_value(dom::element value, std::uint32_t& out) {
    std::uint64_t wide = 0;
    if (auto error = value.get_uint64().get(wide)) return error;
    if (wide > std::numeric_limits<std::uint32_t>::max()) return simdjson::NUMBER_OUT_OF_RANGE;
    out = static_cast<std::uint32_t>(wide);
    return simdjson::SUCCESS;
}

template <class T>
[[gnu::always_inline]] inline simdjson::error_code read_value(dom::element value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return simdjson::SUCCESS;
    }
    if (!out) out.emplace();
    return read_value(value, *out);
}

// Converts `value` into field `index` of `row`.
template <class Row>
simdjson::error_code read_field(std::size_t index, dom::element value, Row& row) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        simdjson::error_code error = simdjson::SUCCESS;
        static_cast<void>(
            ((index == I ? (error = read_value(value, row.*std::get<I>(RowFields<Row>::fields).member), true)
                         : false) ||
             ...));
        return error;
    }
    (std::make_index_sequence<FIELD_COUNT<Row>>{});
}

template <class Row>
Outcome decode_row(dom::element element, Row& row) {
    dom::object object;
    if (auto error = element.get_object().get(object)) return fail("row is not an object", error);
    std::uint32_t seen = 0;
    std::size_t hint = 0;
    for (dom::key_value_pair member : object) {
        const std::size_t index = find_field<Row>(member.key, hint);
        if (index == NO_FIELD) continue;
        hint = index + 1;
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (seen & bit) return fail("field \"" + std::string(member.key) + "\" given twice");
        seen |= bit;
        if (auto error = read_field(index, member.value, row)) {
            return fail("field \"" + std::string(member.key) + "\"", error);
        }
    }
    if (const std::uint32_t missing = REQUIRED_MASK<Row> & ~seen) {
        const auto first = static_cast<std::size_t>(std::countr_zero(missing));
        return fail("field \"" + std::string(FIELD_NAMES<Row>[first]) + "\" missing");
    }
    // A recycled row still holds an earlier row's values where this one has
    // no member: those go back to what a new row holds.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto reset_unless_seen = [&](auto member, std::size_t index) {
            if (((seen >> index) & 1U) == 0) row.*member = {};
        };
        (reset_unless_seen(std::get<I>(RowFields<Row>::fields).member, I), ...);
    }
    (std::make_index_sequence<FIELD_COUNT<Row>>{});
    return {};
}

// The rows of one message as they are decoded, into a vector that may hold
// rows of an earlier message: those are written over in order, their strings'
// memory reused, and whatever is left of them is dropped at the end.
template <class Row>
class RowSink {
public:
    explicit RowSink(std::vector<Row> recycled) : rows_(std::move(recycled)) {}

    void reserve(std::size_t count) { rows_.reserve(count); }

    // Decodes `element` as the next row; a fault names the row by its place
    // in the whole array.
    Outcome append(dom::element element) {
        Row& row = filled_ < rows_.size() ? rows_[filled_] : rows_.emplace_back();
        auto outcome = decode_row(element, row);
        if (!outcome) outcome.error().description.insert(0, "row " + std::to_string(filled_) + ": ");
        ++filled_;
        return outcome;
    }

    std::vector<Row> finish() && {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(filled_), rows_.end());
        return std::move(rows_);
    }

private:
    std::vector<Row> rows_;
    std::size_t filled_ = 0;
};

// Rows an earlier message left for the next one to decode into: symbol rows
// only, from the decoder's spare rows.
template <class Row>
std::vector<Row> recycled_rows(std::vector<SymbolRow>& spare) {
    if constexpr (std::is_same_v<Row, SymbolRow>) {
        return std::exchange(spare, {});
    } else {
        return {};
    }
}

template <class Message>
DecodeResult decode_list(std::optional<dom::element> symbols, std::vector<SymbolRow>& spare) {
    if (!symbols) return fail("\"symbols\" missing");
    using Row = typename decltype(Message::symbols)::value_type;
    dom::array array;
    if (auto error = symbols->get_array().get(array)) return fail("\"symbols\" is not an array", error);
    RowSink<Row> rows(recycled_rows<Row>(spare));
    rows.reserve(array.size());
    for (dom::element element : array) {
        if (auto outcome = rows.append(element); !outcome) return std::unexpected(std::move(outcome.error()));
    }
    return Message{std::move(rows).finish()};
}

enum class MessageKind { Ping, Snapshot, Update, AfterHours };

// What a message's root object says of it: its type, and its "symbols"
// member when it has one.
struct MessageHead {
    MessageKind kind = MessageKind::Ping;
    std::optional<dom::element> symbols;
};

std::expected<MessageHead, DecodeError> read_head(dom::element root) {
    dom::object object;
    if (auto error = root.get_object().get(object)) return fail("message is not an object", error);

    std::optional<std::string_view> type;
    std::optional<dom::element> symbols;
    bool repeated_symbols = false;
    for (dom::key_value_pair member : object) {
        if (member.key == "type") {
            if (type) return fail("\"type\" given twice");
            std::string_view tag;
            if (auto error = member.value.get_string().get(tag)) return fail("\"type\"", error);
            type = tag;
        } else if (member.key == "symbols") {
            repeated_symbols = repeated_symbols || symbols.has_value();
            symbols = member.value;
        }
    }
    if (!type) return fail("\"type\" missing");
    if (*type == "ping") return MessageHead{MessageKind::Ping, std::nullopt};
    const bool has_rows = *type == "snapshot" || *type == "update" || *type == "afterhours";
    if (!has_rows) return fail("unknown \"type\" \"" + std::string(*type) + "\"");
    if (repeated_symbols) return fail("\"symbols\" given twice");
    if (*type == "snapshot") return MessageHead{MessageKind::Snapshot, symbols};
    if (*type == "update") return MessageHead{MessageKind::Update, symbols};
    return MessageHead{MessageKind::AfterHours, symbols};
}

// Calls `decode_as` with the type of message `kind` names (as a
// std::type_identity) and gives what it gives: the one place a kind becomes a
// message type.
template <class DecodeAs>
DecodeResult decode_as_kind(MessageKind kind, DecodeAs&& decode_as) {
    switch (kind) {
        case MessageKind::Ping:
            return decode_as(std::type_identity<Ping>{});
        case MessageKind::Snapshot:
            return decode_as(std::type_identity<Snapshot>{});
        case MessageKind::Update:
            return decode_as(std::type_identity<Update>{});
        case MessageKind::AfterHours:
            return decode_as(std::type_identity<AfterHoursGainers>{});
    }
    throw std::logic_error("unknown message kind");
}

DecodeResult decode_root(dom::element root, std::vector<SymbolRow>& spare) {
    auto head = read_head(root);
    if (!head) return std::unexpected(std::move(head.error()));
    return decode_as_kind(head->kind, [&]<class Message>(std::type_identity<Message>) -> DecodeResult {
        if constexpr (std::is_same_v<Message, Ping>) {
            return Ping{};
        } else {
            return decode_list<Message>(head->symbols, spare);
        }
    });
}

// Parses `size` bytes at `data` into `document`. The reader refuses integers
// beyond 64 bits as a number error; only a text it refused that way pays for
// a second look and a second parse.
simdjson::error_code parse_text(dom::parser& reader, dom::document& document, const char* data,
                                std::size_t size, bool copy, dom::element& root) {
    auto error = reader.parse_into_document(document, data, size, copy).get(root);
    if (error != simdjson::NUMBER_ERROR) return error;
    std::optional<std::string> widened = widen_big_integers(std::string_view(data, size));
    if (!widened) return error;
    return reader.parse_into_document(document, widened->data(), widened->size(), true).get(root);
}

// Parses each piece of `text` as an array of its own and hands its elements
// to `take`, in order. Fails at the first piece that does not parse or holds
// no element (white space between two commas), or with the first element
// `take` refuses.
template <class Take>
Outcome take_piece_elements(std::string_view text, const ArrayPieces& cut, dom::parser& reader,
                            dom::document& document, Take&& take) {
    std::string piece_text;
    for (const TextSpan& piece : cut.pieces) {
        piece_text.clear();
        piece_text.reserve(piece.end - piece.begin + 2 + DECODE_PADDING);
        piece_text += '[';
        piece_text.append(text.substr(piece.begin, piece.end - piece.begin));
        piece_text += ']';
        dom::element root;
        if (auto error = parse_text(reader, document, piece_text.data(), piece_text.size(), false, root)) {
            return fail("JSON", error);
        }
        dom::array elements;
        if (root.get_array().get(elements) || elements.begin() == elements.end()) {
            return fail("JSON", simdjson::TAPE_ERROR);
        }
        for (dom::element element : elements) {
            if (auto outcome = take(element); !outcome) return outcome;
        }
    }
    return {};
}

template <class Message>
DecodeResult decode_list_in_pieces(std::string_view text, const ArrayPieces& cut, dom::parser& reader,
                                   dom::document& document, std::vector<SymbolRow>& spare) {
    using Row = typename decltype(Message::symbols)::value_type;
    RowSink<Row> rows(recycled_rows<Row>(spare));
    // The elements are counted before any is validated: a hostile text of
    // commas must not reserve rows it cannot hold.
    rows.reserve(std::min(cut.elements, text.size() / MIN_ROW_TEXT<Row>));
    auto decoded = take_piece_elements(text, cut, reader, document,
                                       [&rows](dom::element element) { return rows.append(element); });
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return Message{std::move(rows).finish()};
}

}  // namespace

struct Decoder::Parser {
    dom::parser reader;
    // The parsed text, held apart from the reader so that the reader's own
    // buffers (structural index, padded copy) can go before the rows are built.
    dom::document document;
};

Decoder::Decoder() = default;
Decoder::Decoder(DecoderTuning tuning) : tuning_(tuning) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

std::size_t Decoder::retained_capacity() const { return parser_ ? parser_->reader.capacity() : 0; }

void Decoder::recycle(std::vector<SymbolRow>&& rows) {
    if (rows.size() <= SPARE_ROWS_LIMIT) spare_rows_ = std::move(rows);
}

DecodeResult Decoder::decode(std::string_view text) {
    return parse_and_convert(text.data(), text.size(), true);
}

DecodeResult Decoder::decode_consuming(std::string&& text) {
    // Parsing reads up to DECODE_PADDING bytes past the end: the string's own
    // spare capacity when it has enough, otherwise the parser's copy.
    const bool padded = text.capacity() - text.size() >= DECODE_PADDING;
    return parse_and_convert(text.data(), text.size(), !padded, &text);
}

DecodeResult Decoder::parse_and_convert(const char* data, std::size_t size, bool copy,
                                        std::string* consumed) {
    if (!parser_) parser_ = std::make_unique<Parser>();
    dom::parser& reader = parser_->reader;
    if (reader.max_depth() != READER_DEPTH) {
        // The reader grows to each text's size as it comes, keeping its depth.
        if (auto error = reader.allocate(INITIAL_CAPACITY, READER_DEPTH)) return fail("parser set-up", error);
    }

    std::optional<DecodeResult> result;
    if (size > tuning_.whole_text_limit) result = decode_in_pieces(std::string_view(data, size));
    if (!result) result = decode_whole(data, size, copy, consumed);

    // A parser sized for a text past the retained capacity goes with it, so
    // one huge message does not pin its memory.
    if (reader.capacity() > DECODER_RETAINED_CAPACITY ||
        parser_->document.capacity() > DECODER_RETAINED_CAPACITY) {
        parser_.reset();
    }
    if (consumed != nullptr) std::string().swap(*consumed);
    return std::move(*result);
}

DecodeResult Decoder::decode_whole(const char* data, std::size_t size, bool copy, std::string* consumed) {
    dom::parser& reader = parser_->reader;
    dom::element root;
    if (auto error = parse_text(reader, parser_->document, data, size, copy, root))
        return fail("JSON", error);
    // The parsed document owns copies of every string: the text can go before
    // the rows are built, so the two never take memory at once.
    if (consumed != nullptr) std::string().swap(*consumed);
    // Only the document is read from here on. A reader sized past the retained
    // capacity goes now rather than after the rows are built, so that its index
    // (about as large as the text) and the rows never take memory at once.
    if (reader.capacity() > DECODER_RETAINED_CAPACITY) reader = dom::parser();
    return decode_root(root, spare_rows_);
}

std::optional<DecodeResult> Decoder::decode_in_pieces(std::string_view text) {
    const std::optional<ArrayPieces> cut = cut_member_array(text, "symbols", tuning_.piece_bytes);
    if (!cut) return std::nullopt;

    // The text with the array emptied carries the type and the other members.
    std::string rest;
    rest.reserve(cut->open + 1 + (text.size() - cut->close) + DECODE_PADDING);
    rest.append(text.substr(0, cut->open + 1));
    rest.append(text.substr(cut->close));
    dom::element root;
    if (auto error = parse_text(parser_->reader, parser_->document, rest.data(), rest.size(), false, root)) {
        return fail("JSON", error);
    }
    auto head = read_head(root);
    if (!head) return std::unexpected(std::move(head.error()));

    // A piece's elements sit one level less deep than in the whole text.
    dom::parser piece_reader;
    dom::document piece_document;
    if (auto error = piece_reader.allocate(INITIAL_CAPACITY, READER_DEPTH - 1))
        return fail("parser set-up", error);
    return decode_as_kind(head->kind, [&]<class Message>(std::type_identity<Message>) -> DecodeResult {
        if constexpr (std::is_same_v<Message, Ping>) {
            // A ping's rows are read for their validity only.
            const auto any_value = [](dom::element) -> Outcome { return {}; };
            auto valid = take_piece_elements(text, *cut, piece_reader, piece_document, any_value);
            if (!valid) return std::unexpected(std::move(valid.error()));
            return Ping{};
        } else {
            return decode_list_in_pieces<Message>(text, *cut, piece_reader, piece_document, spare_rows_);
        }
    });
}

DecodeResult decode_message(std::string_view text) { return Decoder().decode(text); }

}  // namespace scanner::market
