/*
 * Checks cut_member_array, which finds a named array in the root object of a JSON text and splits
 * its inside at commas between elements. A table of small texts pins down which member is chosen,
 * where cuts fall and which texts give no result. A second test builds random arrays from known
 * elements and compares the pieces with them, once cut at each comma and once at a random size.
 * Both tests turn the returned offsets into text through piece_texts.
 */
#include "market/detail/json_pieces.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scanner::market {
namespace {

// The pieces of a cut, as the text they cover.
std::vector<std::string_view> piece_texts(std::string_view text, const ArrayPieces& cut) {
    // The views point into `text`, so it must outlive the result.
    std::vector<std::string_view> texts;
    for (const TextSpan& piece : cut.pieces)
        texts.push_back(text.substr(piece.begin, piece.end - piece.begin));
    return texts;
}

// One text and its expected cut. The expected pieces are views of string literals, so copying a
// case leaves them valid.
struct CutCase {
    std::string name;
    std::string text;
    // A piece ends at the first comma between elements that lies at least this many bytes after
    // the piece's start. With 4, "11,22,33,44,55" passes the comma at offset 2 and cuts at offset
    // 5, giving "11,22"; the next piece starts at "33". With 0 each such comma cuts.
    std::size_t piece_bytes;
    bool found;
    std::vector<std::string_view> pieces;  // when found
    std::size_t elements = 0;              // when found
};

// The texts cover three questions: how the size steers the cuts, which "symbols" counts as the
// member, and which malformed texts are refused. White space next to an element stays in its
// piece, and an array holding nothing but white space gives no pieces.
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
    // The assertion above has matched has_value to c.found, so an absent cut is the expected
    // result here and there are no offsets to check.
    if (!cut) return;
    EXPECT_EQ(piece_texts(c.text, *cut), c.pieces);
    EXPECT_EQ(cut->elements, c.elements);
    EXPECT_EQ(c.text[cut->open], '[');
    EXPECT_EQ(c.text[cut->close], ']');
    // The pieces join with single commas into the array's inside.
    if (cut->pieces.empty()) return;
    std::string joined;
    for (const std::string_view piece : piece_texts(c.text, *cut)) {
        // An empty `joined` marks the first piece, which works because no expected piece is empty.
        if (!joined.empty()) joined += ',';
        joined += piece;
    }
    // open and close are the offsets of the brackets themselves, so the inside starts at open + 1
    // and has close - open - 1 bytes. For {"symbols":[]} that is 0 bytes.
    EXPECT_EQ(joined, std::string_view(c.text).substr(cut->open + 1, cut->close - cut->open - 1));
}

INSTANTIATE_TEST_SUITE_P(Texts, CutCaseTest, testing::ValuesIn(cut_cases()),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// A random JSON value whose strings hold quotes, backslashes (runs of them
// too), brackets and commas, nested a few levels, with white space around.
std::string random_value(std::mt19937& random, int depth) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Gives 0 to 2 copies of one white-space character.
    const auto space = [&] { return std::string(static_cast<std::size_t>(pick(3)), " \n\t"[pick(3)]); };
    // Beyond depth 3 only numbers and strings are drawn, which ends the recursion.
    switch (depth > 3 ? pick(2) : pick(4)) {
        case 0:
            return space() + std::to_string(pick(100000)) + space();
        case 1: {
            // Each entry is complete by itself: a quote comes with its backslash and backslashes
            // come in whole escapes. Entries can therefore be joined in any order without ending
            // the string early.
            static constexpr std::string_view pieces[] = {"a",       "\\\"", "\\\\",    "\\\\\\\"", "[",
                                                          "]",       "{",    "}",       ",",        "\\n",
                                                          "\\u0022", "x,]",  "\xc3\xa9"};
            std::string text = "\"";
            for (int i = pick(40); i > 0; --i) text += pieces[pick(std::size(pieces))];
            return space() + text + "\"" + space();
        }
        case 2: {
            std::string text = "[";
            // i counts down to 1, so the last element gets no comma.
            for (int i = pick(4); i > 0; --i) text += random_value(random, depth + 1) + (i > 1 ? "," : "");
            return space() + text + "]" + space();
        }
        default: {
            std::string text = "{";
            for (int i = pick(4); i > 0; --i) {
                // Depth 4 keeps the part before the colon a number or a string, so nothing nests
                // there.
                text += random_value(random, 4) + ":" + random_value(random, depth + 1) + (i > 1 ? "," : "");
            }
            return space() + text + "}" + space();
        }
    }
}

// Texts of many 64-byte blocks, with strings and escapes across block
// boundaries: cut at every comma, the pieces are exactly the elements; cut
// at any size, each piece is a run of whole elements.
TEST(CutMemberArray, PiecesAreTheElementsOfRandomArrays) {
    // The fixed seed repeats the same texts on each run of a build, so a failing round can be
    // reproduced.
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> elements;
        for (int i = static_cast<int>(random() % 60); i > 0; --i) elements.push_back(random_value(random, 0));
        std::string inside;
        for (std::size_t i = 0; i < elements.size(); ++i) inside += (i > 0 ? "," : "") + elements[i];
        // The value of "a" contains an escaped "symbols":[ as a decoy before the real member,
        // which has spaces around its colon.
        const std::string text = R"({"type":"x","a":"\"symbols\":[",  "symbols" : [)" + inside + "]}";

        const auto every = cut_member_array(text, "symbols", 0);
        ASSERT_TRUE(every.has_value()) << text;
        if (elements.empty()) {
            EXPECT_TRUE(every->pieces.empty());
            continue;
        }
        std::vector<std::string_view> expected(elements.begin(), elements.end());
        ASSERT_EQ(piece_texts(text, *every), expected) << text;
        EXPECT_EQ(every->elements, elements.size());

        const std::size_t size = random() % 300;
        const auto sized = cut_member_array(text, "symbols", size);
        ASSERT_TRUE(sized.has_value());
        std::size_t next = 0;
        for (const std::string_view piece : piece_texts(text, *sized)) {
            std::string run;
            // Takes whole elements until the run is as long as the piece. If a piece ended inside
            // an element, the run would overshoot and the comparison below would fail.
            while (run.size() < piece.size() && next < elements.size()) {
                run += (run.empty() ? "" : ",") + elements[next++];
            }
            ASSERT_EQ(run, piece) << "piece bytes " << size;
        }
        // All elements must be used up, so a cut that drops the tail is caught too.
        EXPECT_EQ(next, elements.size());
    }
}

}  // namespace
}  // namespace scanner::market
