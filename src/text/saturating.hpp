// Saturating addition and subtraction on the unsigned counts the layers keep
// (columns, lines, rows, positions): a result that would not fit in the
// count's type stops at its largest value or at 0 instead of wrapping.
#pragma once

#include <concepts>
#include <limits>
#include <utility>

namespace scanner::text {

// a + b, or the largest value of a's type when that would not fit.
template <std::unsigned_integral T, std::unsigned_integral U>
constexpr T saturating_add(T a, U b) {
    constexpr T largest = std::numeric_limits<T>::max();
    return std::cmp_greater(b, largest - a) ? largest : static_cast<T>(a + b);
}

// a - b, or 0 when b is larger than a.
template <std::unsigned_integral T, std::unsigned_integral U>
constexpr T saturating_sub(T a, U b) {
    return std::cmp_greater(a, b) ? static_cast<T>(a - b) : T{0};
}

}  // namespace scanner::text
