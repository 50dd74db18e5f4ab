/*
 * Checks append_json_string in two ways over the same texts: against the exact literal expected,
 * and by parsing the output with simdjson and comparing the decoded text. The first fixes the
 * chosen spelling of escapes, the second shows that a JSON parser reads it back unchanged.
 */
#include "market/json_text.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>

namespace scanner::market {
namespace {

struct EscapeCase {
    std::string_view text;
    std::string_view literal;
};

class AppendJsonString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(AppendJsonString, WritesTheLiteral) {
    // The leading x shows that existing content is kept and the literal is added after it.
    std::string out = "x";
    append_json_string(out, GetParam().text);
    EXPECT_EQ(out, "x" + std::string(GetParam().literal));
}

// Whatever the text, the literal parses back to exactly that text.
TEST_P(AppendJsonString, ParsesBackToTheText) {
    std::string json;
    append_json_string(json, GetParam().text);
    // `decoded` views memory owned by the parser, so the parser has to live until the comparison.
    simdjson::dom::parser parser;
    std::string_view decoded;
    ASSERT_EQ(parser.parse(json).get_string().get(decoded), simdjson::SUCCESS) << json;
    EXPECT_EQ(decoded, GetParam().text);
}

using namespace std::string_view_literals;
INSTANTIATE_TEST_SUITE_P(Texts, AppendJsonString,
                         ::testing::Values(EscapeCase{"", R"("")"}, EscapeCase{"AAPL", R"("AAPL")"},
                                           EscapeCase{"a\"b", R"("a\"b")"}, EscapeCase{"a\\b", R"("a\\b")"},
                                           EscapeCase{"\"}\n", R"("\"}\u000a")"},
                                           EscapeCase{"\x01\x1f\t\r"sv, R"("\u0001\u001f\u0009\u000d")"},
                                           EscapeCase{"nul\0in"sv, R"("nul\u0000in")"},
                                           EscapeCase{"\x7f/", "\"\x7f/\""},
                                           EscapeCase{"Société Générale €", R"("Société Générale €")"}));

}  // namespace
}  // namespace scanner::market
