// The feed's decoder: JSON texts in, the schema's messages out.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/schema.hpp"

namespace scanner::market {

// Why a text did not decode. Nothing shows or stores it; it helps tests and debugging.
struct DecodeError {
    std::string description;
};

using DecodeResult = std::expected<WsMessage, DecodeError>;

// Deepest nesting of non-empty arrays and objects decode_message accepts,
// counting the message object itself (an empty [] or {} one level deeper is
// still accepted); deeper texts fail cleanly, without recursion.
inline constexpr std::size_t MAX_NESTING_DEPTH = 64;

// Spare bytes past a text's end, within its string's capacity, that let
// Decoder::decode_consuming parse the text where it lies instead of copying it.
inline constexpr std::size_t DECODE_PADDING = 64;

// Text size up to which a Decoder keeps its parser's buffers for the next text.
// A parser sized for a larger text is freed right after that text, so what a
// decoder keeps between texts stays below about 15 bytes per byte of this
// (structural index, tape, string copies and padded text): about 16 MB.
inline constexpr std::size_t DECODER_RETAINED_CAPACITY = std::size_t{1} * 1024 * 1024;

// How a Decoder parses a large text. Up to `whole_text_limit` bytes, a text
// is parsed whole. A larger one has its "symbols" array parsed about
// `piece_bytes` at a time, and the rest of the text on its own, so that the
// parsed form of the whole text (several times its size) never exists; a
// text whose array cannot be found is parsed whole. A text gives the same
// message either way, or fails either way. Only which of a failing text's
// faults is described can differ: pieces stop at the first fault in reading
// order, a whole text reports malformed JSON before a bad row.
struct DecoderTuning {
    std::size_t whole_text_limit = DECODER_RETAINED_CAPACITY;
    std::size_t piece_bytes = std::size_t{32} * 1024;
};

// Decodes complete JSON texts into messages, all or nothing: any rule a text
// breaks anywhere fails the whole text. Results own all their strings. The
// decoder has no size limit of its own: each transport bounds its messages.
// It reuses one parser from text to text, so it is used by one thread at a
// time; moving it is cheap.
class Decoder {
public:
    Decoder();
    explicit Decoder(DecoderTuning tuning);
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    DecodeResult decode(std::string_view text);

    // Decodes text and frees its memory as soon as it is no longer read: a
    // text parsed whole goes before the rows are built, so text and rows
    // never occupy memory at once; a text parsed in pieces goes after its
    // last piece. With DECODE_PADDING spare capacity a text parsed whole is
    // parsed in place, uncopied.
    DecodeResult decode_consuming(std::string&& text);

    // Text bytes the kept parser is sized for (0 when none is kept); at most
    // DECODER_RETAINED_CAPACITY between texts.
    std::size_t retained_capacity() const;

    // Takes back the rows of a decoded message once they are no longer
    // needed (applied, or moved from), so that the next message's rows are
    // decoded into them and reuse their strings' memory instead of allocating
    // anew. Up to SPARE_ROWS_LIMIT rows are kept.
    void recycle(std::vector<SymbolRow>&& rows);
    static constexpr std::size_t SPARE_ROWS_LIMIT = 4096;

private:
    struct Parser;
    DecodeResult parse_and_convert(const char* data, std::size_t size, bool copy,
                                   std::string* consumed = nullptr);
    DecodeResult decode_whole(const char* data, std::size_t size, bool copy, std::string* consumed);
    // Nothing when the text has no "symbols" array to cut.
    std::optional<DecodeResult> decode_in_pieces(std::string_view text);

    DecoderTuning tuning_;
    std::unique_ptr<Parser> parser_;     // the reusable parser, made on first use
    std::vector<SymbolRow> spare_rows_;  // rows handed back by recycle()
};

// Decodes one text with a decoder of its own: for tests and tools. Feed
// clients keep one Decoder.
DecodeResult decode_message(std::string_view text);

}  // namespace scanner::market
