// Strings whose memory is reused from one row to the next: kept while it is
// not far larger than the text held, so that one long text the feed sent
// does not pin its memory for good.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace scanner::market {

// Capacity a reused string may keep beyond twice its text.
inline constexpr std::size_t REUSED_TEXT_SLACK = 64;

// True when memory for `capacity` bytes is far too large for a text of
// `size`: over twice the size, and over REUSED_TEXT_SLACK bytes.
inline bool is_far_too_large(std::size_t capacity, std::size_t size) {
    return capacity > std::max(2 * size, REUSED_TEXT_SLACK);
}

// Makes `out` hold `text`, in the memory `out` has unless that is far too large.
inline void assign_reusing(std::string& out, std::string_view text) {
    if (is_far_too_large(out.capacity(), text.size())) std::string().swap(out);
    out.assign(text);
}

// Gives back the memory of `text` when it is far too large for it.
inline void release_excess(std::string& text) {
    if (is_far_too_large(text.capacity(), text.size())) text.shrink_to_fit();
}

}  // namespace scanner::market
