// Integer tokens too wide for 64 bits, made readable for the JSON reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scanner::market {

// The reader refuses integer tokens outside [-2^63, 2^64 - 1] wherever they
// stand, although a float field takes any number and an ignored member any
// value. This rewrites such tokens (outside strings) so that they read as the
// same number written with a fraction: "18446744073709551616" becomes
// "18446744073709551616.0", which a float field reads as the nearest double
// and an integer field refuses as it refuses 5.0. A token beyond the double
// range becomes a JSON string of its digits, so that it is refused by every
// number field yet still ignorable, as no double holds it.
//
// Returns the rewritten text, or nothing when `text` holds no such token (the
// text is then left to fail or succeed as it is). Only tokens that are valid
// JSON integers are touched, so no invalid text becomes valid. Reading is one
// pass over the text; only call it for a text the reader already refused.
std::optional<std::string> widen_big_integers(std::string_view text);

}  // namespace scanner::market
