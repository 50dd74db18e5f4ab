/*
 * Runs the UTF-8 validator over a table of named byte strings, each with its expected verdict, and
 * then over a large payload with a single bad byte. Every table entry becomes its own test, named
 * after its description.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using scanner::text::is_valid_utf8;

// The bytes are a string_view made from sv literals, so the length travels with them and the
// embedded NUL case is not cut short at "a". The description must stay unique once turned into a
// test name.
struct Utf8Case {
    const char* behaviour;
    std::string_view bytes;
    bool valid;
};

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, AcceptsOnlyWellFormedUtf8) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid) << GetParam().behaviour;
}

using namespace std::string_view_literals;

// Several cases sit on either side of a limit: ed 9f bf is U+D7FF and passes, while ed a0 80 would
// be U+D800, the first surrogate. The bytes c0 af carry the value 0x2f, a slash, which fits in one
// byte and so must be refused in two.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Validation,
    ::testing::Values(Utf8Case{"empty", ""sv, true}, Utf8Case{"ascii", R"({"type":"ping"})"sv, true},
                      Utf8Case{"nul byte is a valid code point", "a\0b"sv, true},
                      Utf8Case{"two byte", "Soci\xc3\xa9t\xc3\xa9"sv, true},
                      Utf8Case{"three byte", "\xe3\x83\x88\xe3\x83\xa8\xe3\x82\xbf"sv, true},
                      Utf8Case{"four byte", "\xf0\x9f\x93\x88"sv, true},
                      Utf8Case{"largest code point U+10FFFF", "\xf4\x8f\xbf\xbf"sv, true},
                      Utf8Case{"last before surrogates U+D7FF", "\xed\x9f\xbf"sv, true},
                      Utf8Case{"overlong slash", "\xc0\xaf"sv, false},
                      Utf8Case{"overlong three byte", "\xe0\x80\xaf"sv, false},
                      Utf8Case{"overlong four byte", "\xf0\x80\x80\xaf"sv, false},
                      Utf8Case{"high surrogate", "\xed\xa0\x80"sv, false},
                      Utf8Case{"low surrogate", "\xed\xbf\xbf"sv, false},
                      Utf8Case{"above U+10FFFF", "\xf4\x90\x80\x80"sv, false},
                      Utf8Case{"five byte form", "\xf8\x88\x80\x80\x80"sv, false},
                      Utf8Case{"lone continuation", "a\x80z"sv, false},
                      Utf8Case{"truncated at end", "abc\xe2\x82"sv, false},
                      Utf8Case{"invalid byte 0xff", "\xff"sv, false}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string_view(info.param.behaviour)) {
            // Test names may hold only letters, digits and underscores: "above U+10FFFF" becomes
            // "above_U_10FFFF". The cast matters because isalnum is undefined for negative char
            // values.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(Utf8Validation, FindsOneBadByteDeepInALargeAsciiPayload) {
    std::string payload(1 << 20, 'x');
    EXPECT_TRUE(is_valid_utf8(payload));
    // Six valid bytes follow the bad one, so it is neither the last byte nor at a multiple of
    // eight. A validator that skips through ASCII in blocks must still find it.
    payload[payload.size() - 7] = '\xc0';
    EXPECT_FALSE(is_valid_utf8(payload));
}

}  // namespace
