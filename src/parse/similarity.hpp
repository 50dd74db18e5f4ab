// Text similarity for "did you mean" hints on the command line.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace scanner::parse {

// Jaro similarity of two UTF-8 texts, compared code point by code point:
// 1 for equal texts (two empty texts included), 0 when one is empty or they
// share no code point within the matching window. Both texts must be valid UTF-8.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `text`, if any is similar enough (Jaro
// similarity above 0.7). On a tie the later candidate wins.
std::optional<std::string_view> most_similar(std::string_view text,
                                             std::span<const std::string_view> candidates);

}  // namespace scanner::parse
