// Search forms of feed names: the upper-case text a search compares with,
// made once per row when a message is applied (outside the store's lock)
// instead of in every frame.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "market/schema.hpp"

namespace scanner::market {

// Most bytes of a name that take part in the search. Real company names are
// well under this (listing venues cap them near 100 characters), so every
// real name is searched whole, while a hostile 10,000-character name costs a
// frame no more than a long real one. The cut falls back to a whole character.
inline constexpr std::size_t SEARCH_NAME_BYTES = 256;

// The full Unicode upper-case mapping of a UTF-8 text, in which one character
// may become several ("ß" becomes "SS"). Invalid bytes become U+FFFD.
std::string to_upper_case(std::string_view text);

// Upper-cases many texts (as to_upper_case) into one reused buffer. Without a
// language the full upper-case mapping has no context rules (those belong to
// Lithuanian, Turkish and Azeri), so a text maps character by character:
// ASCII directly, every other character once through the library and then
// from a memo. Folding thousands of names thus costs a table look-up per
// character, not a library call per name. The memo keeps at most
// MEMO_LIMIT characters, so a feed spraying the whole of Unicode cannot grow
// it without bound.
class UpperCaser {
public:
    static constexpr std::size_t MEMO_LIMIT = 4096;

    // The upper-case form of `text`, valid until the next call.
    std::string_view convert(std::string_view text);

private:
    const std::string& mapped(char32_t code_point, std::string_view encoded);

    std::string buffer_;
    boost::unordered_flat_map<char32_t, std::string> memo_;
};

// The leading part of `name` that is searched: at most SEARCH_NAME_BYTES
// bytes, never ending inside a well-formed character.
std::string_view searched_part(std::string_view name);

// The text a search query is looked for in: the upper-case form of the
// searched part of `name`.
std::string search_form(std::string_view name);

// The set of byte values in `text`, each taken modulo 64, as one bit each.
constexpr std::uint64_t byte_set_of(std::string_view text) {
    std::uint64_t set = 0;
    for (const char byte : text) set |= std::uint64_t{1} << (static_cast<unsigned char>(byte) % 64);
    return set;
}

// Fills every row's search_name from its name and sym (empty when the name is
// absent). Call before the rows are applied, outside the lock. A feed keeps
// one UpperCaser for all its messages, so that its memo outlives each one.
void fold_search_names(WsMessage& message, UpperCaser& upper);
void fold_search_names(WsMessage& message);

}  // namespace scanner::market
