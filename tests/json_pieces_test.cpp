#include "market/json_pieces.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner::market {
namespace {

// The pieces of a cut, as the text they cover.
std::vector<std::string_view> piece_texts(std::string_view text, const ArrayPieces& cut) {
    std::vector<std::string_view> texts;
    for (const TextSpan& piece : cut.pieces)
        texts.push_back(text.substr(piece.begin, piece.end - piece.begin));
    return texts;
}

struct CutCase {
    std::string name;
    std::string text;
    std::size_t piece_bytes;
    bool found;
    std::vector<std::string_view> pieces;  // when found
    std::size_t elements = 0;              // when found
};

std::vector<CutCase> cut_cases() {
    return {
        {"OnePieceWhenLarge", R"({"type":"x","symbols":[1,2,3]})", 100, true, {"1,2,3"}, 3},
        {"EveryCommaWhenZero",
         R"({"symbols":[1, [2,3] ,{"a":4}]})",
         0,
         true,
         {"1", " [2,3] ", R"({"a":4})"},
         3},
        {"CutAtFirstCommaPastTheSize",
         R"({"symbols":[11,22,33,44,55]})",
         4,
         true,
         {"11,22", "33,44", "55"},
         5},
        {"EmptyArray", R"({"symbols":[]})", 1, true, {}, 0},
        {"WhiteSpaceArray", "{\"symbols\":[ \n ]}", 1, true, {}, 0},
        {"StringsHoldingStructure",
         R"({"symbols":["a,]","\"[,","\\",{"k,":"}"}]})",
         0,
         true,
         {R"("a,]")", R"("\"[,")", R"("\\")", R"({"k,":"}"})"},
         4},
        {"SpaceAroundKeyAndColon", "{ \"symbols\" :\t[1,2] }", 0, true, {"1", "2"}, 2},
        {"NestedMemberOfTheSameNameSkipped", R"({"a":{"symbols":[9]},"symbols":[1]})", 0, true, {"1"}, 1},
        {"ValueOfTheSameNameInsideStringSkipped",
         R"({"a":"\"symbols\":[9]","symbols":[1]})",
         0,
         true,
         {"1"},
         1},
        {"KeyAsAValueSkipped", R"({"a":"symbols","b":["symbols",[9]],"symbols":[1]})", 0, true, {"1"}, 1},
        {"FirstArrayValueTaken", R"({"symbols":5,"symbols":[1],"symbols":[2]})", 0, true, {"1"}, 1},
        {"EscapedKeyNotMatched", R"({"\u0073ymbols":[1]})", 0, false, {}},
        {"NoSuchMember", R"({"type":"ping"})", 0, false, {}},
        {"RootNotObject", R"([{"symbols":[1]}])", 0, false, {}},
        {"TextEndsInsideArray", R"({"symbols":[1,2)", 0, false, {}},
        {"TextEndsInsideString", R"({"symbols":["1,2]})", 0, false, {}},
        {"ArrayClosedByBrace", R"({"symbols":[1,2}})", 0, false, {}},
        {"EmptyText", "", 0, false, {}},
    };
}

class CutCaseTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutCaseTest, CutsTheMemberArrayBetweenElements) {
    const CutCase& c = GetParam();
    const std::optional<ArrayPieces> cut = cut_member_array(c.text, "symbols", c.piece_bytes);
    ASSERT_EQ(cut.has_value(), c.found);
    if (!cut) return;
    EXPECT_EQ(piece_texts(c.text, *cut), c.pieces);
    EXPECT_EQ(cut->elements, c.elements);
    EXPECT_EQ(c.text[cut->open], '[');
    EXPECT_EQ(c.text[cut->close], ']');
    // The pieces join with single commas into the array's inside.
    if (cut->pieces.empty()) return;
    std::string joined;
    for (const std::string_view piece : piece_texts(c.text, *cut)) {
        if (!joined.empty()) joined += ',';
        joined += piece;
    }
    EXPECT_EQ(joined, std::string_view(c.text).substr(cut->open + 1, cut->close - cut->open - 1));
}

INSTANTIATE_TEST_SUITE_P(Texts, CutCaseTest, testing::ValuesIn(cut_cases()),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace scanner::market
