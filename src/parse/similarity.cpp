#include "parse/similarity.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text/utf8.hpp"

namespace scanner::parse {
namespace {

// Below this score a candidate is too far off to be worth suggesting.
constexpr double SUGGESTION_THRESHOLD = 0.7;

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
    const std::vector<char32_t> a = text::code_points(a_text);
    const std::vector<char32_t> b = text::code_points(b_text);
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;

    // Two code points match when equal and no further apart than half the
    // longer text, less one.
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;

    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t low = i > window ? i - window : 0;
        const std::size_t high = std::min(b.size(), i + window + 1);
        for (std::size_t j = low; j < high; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = true;
                b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;

    // Matched code points that appear in a different order, counted in halves.
    std::size_t out_of_order = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++out_of_order;
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double transpositions = static_cast<double>(out_of_order / 2);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - transpositions) / m) /
           3.0;
}

std::optional<std::string_view> most_similar(std::string_view text,
                                             std::span<const std::string_view> candidates) {
    std::optional<std::string_view> best;
    double best_score = 0.0;
    for (const std::string_view candidate : candidates) {
        const double score = jaro_similarity(text, candidate);
        if (score > SUGGESTION_THRESHOLD && (!best || score >= best_score)) {
            best = candidate;
            best_score = score;
        }
    }
    return best;
}

}  // namespace scanner::parse
