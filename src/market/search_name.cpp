/*
 * Turns names into the upper-case text that searches compare with and stores it in the rows of a
 * decoded message. Each name is first cut to its searched part, then mapped character by character
 * into the converter's reused buffer, and copied from there into the row. Non-ASCII characters go
 * through a memo in front of the Unicode library, which the caller can keep across messages.
 */
#include "market/search_name.hpp"

#include <unicase.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

namespace scanner::market {
namespace {

// The full upper-case mapping of a whole text by the library: one call, one
// result in `out`.
void map_whole_text(std::string_view text, std::string& out) {
    std::size_t length = 0;
    // With no result buffer passed in, the library allocates one, so it must be freed here after
    // the copy.
    auto* mapped = u8_toupper(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr,
                              nullptr, nullptr, &length);
    if (mapped == nullptr) throw std::bad_alloc();
    out.assign(reinterpret_cast<const char*>(mapped), length);
    std::free(mapped);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

template <class Row>
void fold_rows(std::vector<Row>& rows, UpperCaser& upper) {
    for (Row& row : rows) {
        if (row.name) {
            row.search_name.text = upper.convert(searched_part(*row.name));
        } else {
            row.search_name.text.clear();
        }
        // The sym's bytes count as received, not upper-cased. 'A' is 65, so it sets bit 1.
        row.search_name.byte_set = byte_set_of(row.sym) | byte_set_of(row.search_name.text);
    }
}

}  // namespace

// Texts that are not valid UTF-8 go to the library whole.
std::string_view UpperCaser::convert(std::string_view text) {
    buffer_.clear();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            buffer_ += ascii_upper(text[i]);
            ++i;
            continue;
        }
        ucs4_t code_point = 0;
        const int length = u8_mbtoucr(&code_point, bytes + i, text.size() - i);
        if (length < 0) {
            // This overwrites whatever the loop has already put in buffer_, so the loop must stop
            // here.
            map_whole_text(text, buffer_);  // not valid UTF-8
            break;
        }
        buffer_ += mapped(code_point, text.substr(i, static_cast<std::size_t>(length)));
        i += static_cast<std::size_t>(length);
    }
    return buffer_;
}

const std::string& UpperCaser::mapped(char32_t code_point, std::string_view encoded) {
    if (const auto found = memo_.find(code_point); found != memo_.end()) return found->second;
    std::string upper;
    map_whole_text(encoded, upper);
    // A full memo is emptied whole, before the insert, so the reference returned stays valid until
    // the next call; convert copies the text at once.
    if (memo_.size() >= MEMO_LIMIT) memo_.clear();
    return memo_.emplace(code_point, std::move(upper)).first->second;
}

std::string to_upper_case(std::string_view text) {
    UpperCaser upper;
    return std::string(upper.convert(text));
}

std::string_view searched_part(std::string_view name) {
    if (name.size() <= SEARCH_NAME_BYTES) return name;
    // If a two-byte character fills bytes 255 and 256, name[256] is a continuation byte, so end
    // drops to 255 and the character is left out whole.
    std::size_t end = SEARCH_NAME_BYTES;
    // Step back over continuation bytes to the start of the character that
    // the limit would split (at most three: a character has at most four bytes).
    for (std::size_t back = 0; back < 3 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80; ++back)
        --end;
    return name.substr(0, end);
}

std::string search_form(std::string_view name) { return to_upper_case(searched_part(name)); }

void fold_search_names(WsMessage& message, UpperCaser& upper) {
    std::visit(
        [&upper](auto& payload) {
            using Kind = std::remove_cvref_t<decltype(payload)>;
            // Ping has no symbols member, so the call must be discarded at compile time.
            if constexpr (!std::is_same_v<Kind, Ping>) fold_rows(payload.symbols, upper);
        },
        message);
}

void fold_search_names(WsMessage& message) {
    UpperCaser upper;
    fold_search_names(message, upper);
}

}  // namespace scanner::market
