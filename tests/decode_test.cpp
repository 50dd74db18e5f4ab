/*
 * Tests turning JSON feed texts into typed messages: updates, snapshots, after-hours lists and
 * pings. Small helpers assemble texts from a minimal valid row, and a table of cases says for each
 * text whether it must decode. The same table is run through decode_message and through decoders
 * set to parse in pieces, which must agree. Later tests check field values, number conversion,
 * error texts, large inputs, threads and the reuse of rows through Decoder::recycle.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "market/decoder.hpp"
#include "market/row_table.hpp"
#include "support/market_fixture.hpp"

namespace scanner::market {
namespace {

// The members of a minimal valid symbol row, in declaration order.
const std::vector<std::pair<std::string, std::string>> MIN_ROW{
    {"sym", R"("AB")"}, {"last", "1.5"}, {"vol", "10"}, {"hod", "2"},
    {"hodc", "1"},      {"dvol", "15"},  {"tc", "3"},   {"vpm", "4"},
};

// A minimal row with `member` set to the raw JSON `value` (added when it is not
// among the minimal members); an empty value drops the member.
std::string row_with(const std::string& member, const std::string& value) {
    // The value is pasted in as raw text, so it may be broken JSON, such as NaN or 012. With vol
    // and 12.0 only that member changes; with chg and null, which is not among the minimal
    // members, the pair is added at the end.
    std::string out = "{";
    bool placed = false;
    for (const auto& [name, raw] : MIN_ROW) {
        std::string used = raw;
        if (name == member) {
            placed = true;
            // Marked as placed before being skipped, so the dropped member is not added again
            // after the loop.
            if (value.empty()) continue;
            used = value;
        }
        // More than the opening brace means a member has been written. Counting loop rounds
        // instead would leave a leading comma when the first member, sym, is dropped.
        if (out.size() > 1) out += ',';
        out += '"' + name + "\":" + used;
    }
    if (!placed && !value.empty()) out += ",\"" + member + "\":" + value;
    return out + "}";
}

// Sets sym to the value it already has, which gives the minimal members unchanged.
std::string min_row() { return row_with("sym", R"("AB")"); }

// A minimal row with `raw` members appended after the minimal ones.
std::string row_plus(const std::string& raw) {
    std::string row = min_row();
    // Takes off the closing brace, so that `raw` can follow the last member. It may hold several
    // members, or repeat one already there, which row_with cannot do.
    row.pop_back();
    return row + "," + raw + "}";
}

// `rows` goes between the brackets as it is: rows joined by commas, white space, nothing, or
// faulty JSON. The type comes first; cases that need another order write out their text.
std::string message(const std::string& type, const std::string& rows) {
    return R"({"type":")" + type + R"(","symbols":[)" + rows + "]}";
}

std::string update(const std::string& rows) { return message("update", rows); }

// Written without white space, and with no comma or brace inside a value, because ah_row_without
// finds the end of a value by searching for those characters.
const std::string AH_ROW = R"({"sym":"Z","name":"Zed","last":2,"prev":1,"chg":100,"vol":5,"dvol":10})";

// The member must be one that AH_ROW holds. Several cases use the result to replace a value: they
// drop the member, then insert a new pair with its own comma at index 1, just after the opening
// brace.
std::string ah_row_without(const std::string& member) {
    std::string row = AH_ROW;
    // The opening quote is part of the key, so "vol" is not found inside "dvol".
    const std::string key = "\"" + member + "\":";
    const auto start = row.find(key);
    auto end = row.find_first_of(",}", start);
    // Takes the comma after the value along, so the members on both sides stay separated by one.
    if (row[end] == ',') ++end;
    row.erase(start, end - start);
    // Dropping the last member leaves the comma before it: without dvol the row would end in
    // "vol":5,} and the character before the brace has to go.
    if (row[row.size() - 2] == ',') row.erase(row.size() - 2, 1);
    return row;
}

// An ignored ping member nesting `levels` arrays, so the whole text nests
// levels + 1 deep.
std::string ping_nested(std::size_t levels) {
    // The enclosing object is the one extra level. ping_nested(2) gives
    // {"type":"ping","deep":[[0]]}, which is 3 deep.
    return R"({"type":"ping","deep":)" + std::string(levels, '[') + "0" + std::string(levels, ']') + "}";
}

// A text and whether it must decode. The name becomes part of the test name, so it has to be
// unique and hold no spaces or punctuation. The text is a std::string because one case ends in a
// NUL byte.
struct DecodeCase {
    std::string name;
    std::string text;
    bool decodes;
};

// The cases follow a few rules. A required field such as last or vol may be neither absent nor
// null, while an optional one such as chg, name or float may be both. Known members may not be
// repeated, even when a key is spelled with an escape. Integer fields refuse fractions, exponents
// and values out of range; float fields take any number a double can hold. Unknown members, and a
// ping's other members, may have any value, but must still be well-formed JSON.
std::vector<DecodeCase> decode_cases() {
    // Shared by most cases. A row lies three levels deep (message object, array, row object), so
    // MAX_NESTING_DEPTH - 3 arrays inside a row just reach the limit and one more fails. In a ping
    // only the outer object counts, so there the figure is MAX_NESTING_DEPTH - 1. An empty
    // container one level past the limit is still accepted.
    const std::string row = min_row();
    return {
        // Message framing.
        {"EmptySnapshotWithTypeLast", R"({"symbols":[],"type":"snapshot"})", true},
        {"SurroundingWhitespace", " \t\r\n" + update(row) + "\n\r\t ", true},
        {"TrailingLineFeed",
         R"({"type":"snapshot","symbols":[]})"
         "\n",
         true},
        {"TrailingCharacter", R"({"type":"snapshot","symbols":[]}x)", false},
        {"TrailingSecondValue", R"({"type":"snapshot","symbols":[]} {})", false},
        {"TrailingComma", R"({"type":"snapshot","symbols":[]},)", false},
        {"TrailingNul", std::string(R"({"type":"ping"})") + '\0', false},
        {"EmptyText", "", false},
        {"OnlyWhitespace", " \n ", false},
        {"TopLevelArray", "[]", false},
        {"TopLevelString", R"("ping")", false},
        {"TopLevelNull", "null", false},
        {"ArrayFormOfMessage", R"(["ping"])", false},
        {"TruncatedText", update(row).substr(0, 40), false},

        // "type".
        {"PingIgnoresOtherMembers", R"({"type":"ping","symbols":5})", true},
        {"PingIgnoresRepeatedSymbols", R"({"type":"ping","symbols":1,"symbols":[]})", true},
        {"PingWithEscapedTag", R"({"type":"\u0070ing"})", true},
        {"MissingType", R"({"symbols":[]})", false},
        {"TypeTwiceSameValue", R"({"type":"ping","type":"ping"})", false},
        {"TypeTwiceViaEscapedKey", R"({"type":"ping","\u0074ype":"ping"})", false},
        {"TypeNotString", R"({"type":5,"symbols":[]})", false},
        {"TypeNull", R"({"type":null,"symbols":[]})", false},
        {"TypeCapitalised", message("Update", row), false},
        {"TypeUnknown", R"({"type":"pong"})", false},
        {"TypeEmpty", R"({"type":""})", false},

        // "symbols".
        {"UpdateMissingSymbols", R"({"type":"update"})", false},
        {"UpdateSymbolsNull", R"({"type":"update","symbols":null})", false},
        {"SymbolsObject", R"({"type":"snapshot","symbols":{}})", false},
        {"SymbolsString", R"({"type":"snapshot","symbols":"[]"})", false},
        {"SymbolsTwice", R"({"type":"snapshot","symbols":[],"symbols":[]})", false},
        {"RowNotObject", update("5"), false},
        {"RowNull", update("null"), false},
        {"ArrayFormOfRow", update(R"(["AB",null,1.5,null,10])"), false},
        {"UnknownTopLevelMembersIgnored", R"({"seq":[1,{"a":null}],"type":"update","symbols":[)" + row + "]}",
         true},

        // Row members.
        {"MinimalRow", update(row), true},
        {"ExtraMemberHoldingObjectIgnored", update(row_plus(R"("extra":{"a":[1,2,{"b":null}]})")), true},
        {"ExtraMemberRepeatedIgnored", update(row_plus(R"("x":1,"x":"y","x":true)")), true},
        {"MemberNamesAreCaseSensitive", update(row_with("sym", "").insert(1, R"("SYM":"AB",)")), false},
        {"SymTwice", update(row_plus(R"("sym":"CD")")), false},
        {"SymTwiceViaEscapedKey", update(row_plus(R"("\u0073ym":"CD")")), false},
        {"OptionalFieldTwice", update(row_plus(R"("chg":1,"chg":2)")), false},
        {"OptionalNullTwice", update(row_plus(R"("chg":null,"chg":null)")), false},
        {"SymMissing", update(row_with("sym", "")), false},
        {"SymNumber", update(row_with("sym", "5")), false},
        {"SymNull", update(row_with("sym", "null")), false},
        {"EmptySym", update(row_with("sym", R"("")")), true},
        {"NameNull", update(row_with("name", "null")), true},
        {"NameNumber", update(row_with("name", "5")), false},
        {"SectorArray", update(row_with("sector", R"(["Energy"])")), false},

        // Floats.
        {"LastInteger", update(row_with("last", "7")), true},
        {"LastExponent", update(row_with("last", "1.5e2")), true},
        {"LastNegativeZero", update(row_with("last", "-0.0")), true},
        {"LastNull", update(row_with("last", "null")), false},
        {"LastMissing", update(row_with("last", "")), false},
        {"LastAsString", update(row_with("last", R"("7")")), false},
        {"LastBoolean", update(row_with("last", "true")), false},
        {"LastBeyondDoubleRange", update(row_with("last", "1e400")), false},
        {"LastNaNLiteral", update(row_with("last", "NaN")), false},
        {"ChgNull", update(row_with("chg", "null")), true},
        {"ChgAsString", update(row_with("chg", R"("1.5")")), false},
        {"ChgBoolean", update(row_with("chg", "false")), false},

        // Signed 64-bit integers.
        {"VolWholeFraction", update(row_with("vol", "12.0")), false},
        {"VolExponent", update(row_with("vol", "1e3")), false},
        {"VolAsString", update(row_with("vol", R"("12")")), false},
        {"VolNull", update(row_with("vol", "null")), false},
        {"VolMaximum", update(row_with("vol", "9223372036854775807")), true},
        {"VolMinimum", update(row_with("vol", "-9223372036854775808")), true},
        {"VolAboveMaximum", update(row_with("vol", "9223372036854775808")), false},
        {"VolBelowMinimum", update(row_with("vol", "-9223372036854775809")), false},
        {"VolNegativeZero", update(row_with("vol", "-0")), true},
        {"VolLeadingZero", update(row_with("vol", "012")), false},
        {"SecondRowVolWholeFraction", update(row + "," + row_with("vol", "12.0")), false},
        {"FloatInteger", update(row_with("float", "250000000")), true},
        {"FloatExponent", update(row_with("float", "2.5e8")), false},
        {"FloatAsString", update(row_with("float", R"("250000000")")), false},
        {"FloatNull", update(row_with("float", "null")), true},
        {"TcFraction", update(row_with("tc", "3.5")), false},
        {"VpmMissing", update(row_with("vpm", "")), false},

        // Unsigned 32-bit hodc.
        {"HodcZero", update(row_with("hodc", "0")), true},
        {"HodcMaximum", update(row_with("hodc", "4294967295")), true},
        {"HodcAboveMaximum", update(row_with("hodc", "4294967296")), false},
        {"HodcNegative", update(row_with("hodc", "-1")), false},
        {"HodcWholeFraction", update(row_with("hodc", "1.0")), false},

        // Integer tokens beyond the 64-bit range: float fields take the
        // nearest double, integer fields refuse them, ignored members and a
        // ping's extra members are ignored whatever their magnitude.
        {"LastJustBeyondUnsigned64", update(row_with("last", "18446744073709551616")), true},
        {"LastThirtyDigits", update(row_with("last", "123456789012345678901234567890")), true},
        {"LastJustBelowSigned64", update(row_with("last", "-9223372036854775809")), true},
        {"DvolThirtyDigits", update(row_with("dvol", "123456789012345678901234567890")), true},
        {"ChgNegativeThirtyDigits", update(row_with("chg", "-123456789012345678901234567890")), true},
        {"LastIntegerBeyondDoubleRange", update(row_with("last", "1" + std::string(400, '0'))), false},
        {"BigIntegersInEveryFloatField",
         update(row_plus(R"("rvol":99999999999999999999,"gap":-99999999999999999999,)"
                         R"("mcap":100000000000000000000000)")),
         true},
        {"AfterHoursPrevBigInteger",
         message("afterhours", ah_row_without("prev").insert(1, R"("prev":77777777777777777777777,)")), true},
        {"VolJustBeyondUnsigned64", update(row_with("vol", "18446744073709551616")), false},
        {"VolThirtyDigits", update(row_with("vol", "123456789012345678901234567890")), false},
        {"VolJustBelowSigned64", update(row_with("vol", "-9223372036854775809")), false},
        {"VolIntegerBeyondDoubleRange", update(row_with("vol", "1" + std::string(400, '0'))), false},
        {"FloatJustBeyondUnsigned64", update(row_with("float", "18446744073709551616")), false},
        {"TcNegativeThirtyDigits", update(row_with("tc", "-123456789012345678901234567890")), false},
        {"HodcJustBeyondUnsigned64", update(row_with("hodc", "18446744073709551616")), false},
        {"AfterHoursVolBigInteger",
         message("afterhours", ah_row_without("vol").insert(1, R"("vol":18446744073709551616,)")), false},
        {"UnknownRowMemberBigInteger", update(row_plus(R"("seq":18446744073709551616)")), true},
        {"UnknownRowMemberBigNegative", update(row_plus(R"("seq":-123456789012345678901234567890)")), true},
        {"UnknownRowMemberBeyondDoubleRange", update(row_plus(R"("seq":)" + std::string(400, '9'))), true},
        {"UnknownRowMemberNestedBigIntegers",
         update(row_plus(R"("x":[18446744073709551616,{"y":-99999999999999999999,"z":[)" +
                         std::string(320, '8') + "]}]")),
         true},
        {"UnknownTopLevelMemberBigInteger",
         R"({"seq":123456789012345678901234567890,"type":"update","symbols":[)" + row + "]}", true},
        {"AfterHoursUnknownMemberBigInteger",
         message("afterhours", AH_ROW.substr(0, AH_ROW.size() - 1) + R"(,"hodc":18446744073709551616})"),
         true},
        {"PingBigInteger", R"({"type":"ping","t":18446744073709551616})", true},
        {"PingThirtyDigitNegative", R"({"type":"ping","t":-123456789012345678901234567890})", true},
        {"PingBeyondDoubleRange", R"({"type":"ping","t":)" + std::string(400, '7') + "}", true},
        {"PingBigIntegerInArray", R"({"type":"ping","t":[1,18446744073709551616,2]})", true},
        {"BigIntegerWithLeadingZeroStillFails", R"({"type":"ping","t":018446744073709551616})", false},
        {"BigIntegerRunIntoLetterStillFails", R"({"type":"ping","t":18446744073709551616x})", false},
        {"BigIntegerWithBadFractionStillFails", R"({"type":"ping","t":18446744073709551616.})", false},
        {"BigIntegerAsTypeStillFails", R"({"type":18446744073709551616})", false},
        {"BigIntegerAsSymStillFails", update(row_with("sym", "18446744073709551616")), false},
        {"BigIntegerBesideMalformedJsonStillFails", R"({"type":"ping","t":18446744073709551616,"u":[1,}})",
         false},

        // After-hours rows.
        {"AfterHoursRow", message("afterhours", AH_ROW), true},
        {"AfterHoursEmpty", message("afterhours", ""), true},
        {"AfterHoursIgnoresSymbolRowFields",
         message("afterhours", AH_ROW.substr(0, AH_ROW.size() - 1) + R"(,"hodc":-1,"float":1.5})"), true},
        {"AfterHoursChgMissing", message("afterhours", ah_row_without("chg")), false},
        {"AfterHoursPrevMissing", message("afterhours", ah_row_without("prev")), false},
        {"AfterHoursNameMissing", message("afterhours", ah_row_without("name")), true},
        {"AfterHoursChgNull", message("afterhours", ah_row_without("chg").insert(1, R"("chg":null,)")),
         false},
        {"AfterHoursSymbolRowInstead", message("afterhours", row), false},

        // Malformed JSON anywhere fails, even where the value would be ignored.
        {"MalformedInIgnoredMember", R"({"type":"ping","x":[1,2,}})", false},
        {"BadLiteralInIgnoredMember", R"({"type":"ping","x":tru})", false},
        {"SingleQuotesInIgnoredMember", R"({"type":"ping","x":'a'})", false},
        {"RawControlCharacterInString", std::string(R"({"type":"ping","x":"a)") + '\x01' + "\"}", false},
        {"InvalidUtf8InIgnoredMember", std::string(R"({"type":"ping","x":")") + "\xff\xfe" + "\"}", false},
        {"LoneSurrogateEscape", R"({"type":"ping","x":"\ud800"})", false},
        {"BadEscape", R"({"type":"ping","x":"\q"})", false},
        {"TrailingCommaInRow", update(row_plus(R"("x":1,)")), false},
        {"MissingColon", R"({"type" "ping"})", false},
        {"UnquotedKey", R"({type:"ping"})", false},

        // Nesting.
        {"NestingAtLimit", ping_nested(MAX_NESTING_DEPTH - 1), true},
        {"NestingBeyondLimit", ping_nested(MAX_NESTING_DEPTH), false},
        {"EmptyContainerOneLevelBeyondLimit",
         R"({"type":"ping","deep":)" + std::string(MAX_NESTING_DEPTH - 1, '[') + "{}" +
             std::string(MAX_NESTING_DEPTH - 1, ']') + "}",
         true},
        {"PathologicalNesting", ping_nested(100'000), false},

        // Row arrays of several rows: a large text is parsed a few rows at a
        // time, and every fault must still fail the whole text.
        {"SeveralRows", update(row + "," + row_with("sym", R"("CD")") + " , " + row), true},
        {"WhiteSpaceOnlyArray", update(" \n "), true},
        {"LeadingCommaInArray", update("," + row), false},
        {"TrailingCommaInArray", update(row + "," + row + ","), false},
        {"DoubleCommaInArray", update(row + ",," + row), false},
        {"OnlyCommaInArray", update(" , "), false},
        {"RowFaultAfterGoodRows", update(row + "," + row + "," + row_with("vol", "1.5")), false},
        {"MalformedJsonAfterARowFault", update(row_with("vol", "1.5") + "," + row + ",{\"sym\":}"), false},
        {"UnclosedStringInLastRow", update(row + "," + row_with("name", "\"open")), false},
        {"ObjectClosingAsArray", R"({"type":"update","symbols":[)" + row + "," + row + "}}", false},
        {"BracketsAndEscapesInStrings",
         update(row_with("name", R"("],[{\"}\\\"")") + "," + row_with("sector", R"("[,]")")), true},
        {"SymbolsInsideAnotherMember",
         R"({"type":"update","x":{"symbols":[1,2]},"symbols":[)" + row + "," + row + "]}", true},
        {"SymbolsKeyEscaped", R"({"type":"update","\u0073ymbols":[)" + row + "," + row + "]}", true},
        {"SymbolsTwiceBothWithRows",
         R"({"type":"update","symbols":[)" + row + "," + row + R"(],"symbols":[)" + row + "]}", false},
        {"SymbolsFirstThenType", R"({"symbols":[)" + row + "," + row + R"(],"type":"snapshot","x":[1]})",
         true},
        {"SymbolsNotArrayThenRepeated", R"({"type":"update","symbols":5,"symbols":[)" + row + "]}", false},
        {"TrailingGarbageAfterRows", update(row + "," + row) + "]", false},
        {"RowsBigIntegersAcrossRows",
         update(row_with("last", "18446744073709551616") + "," + row + "," +
                row_with("dvol", "-123456789012345678901234567890")),
         true},
        {"RowsBigIntegerInIntegerField", update(row + "," + row_with("tc", "18446744073709551616")), false},
        {"RowNestingAtLimit",
         update(row + "," +
                row_plus(R"("deep":)" + std::string(MAX_NESTING_DEPTH - 3, '[') + "0" +
                         std::string(MAX_NESTING_DEPTH - 3, ']'))),
         true},
        {"RowNestingBeyondLimit",
         update(row + "," +
                row_plus(R"("deep":)" + std::string(MAX_NESTING_DEPTH - 2, '[') + "0" +
                         std::string(MAX_NESTING_DEPTH - 2, ']'))),
         false},
        {"PingWithRowsOfAnyValue", R"({"type":"ping","symbols":[1,"a",{"b":[]},null]})", true},
        {"PingWithMalformedRows", R"({"type":"ping","symbols":[1,"a",{"b":]},null]})", false},
        {"UnknownTypeWithRows", message("pong", row + "," + row), false},
        {"AfterHoursSeveralRows", message("afterhours", AH_ROW + "," + AH_ROW + "," + AH_ROW), true},
        {"InvalidUtf8InARow",
         update(row + "," + row_with("name", std::string("\"") + "\xc3" + "\"") + "," + row), false},
    };
}

// No state is kept between cases; the suite only carries the parameter to the two tests below.
class DecodeCaseTest : public testing::TestWithParam<DecodeCase> {};

// Checks only whether the text decodes, and that a failure comes with a description. What the
// fields hold is left to the tests further down.
TEST_P(DecodeCaseTest, DecodesOrFailsAsAWhole) {
    const DecodeCase& c = GetParam();
    const DecodeResult result = decode_message(c.text);
    // Prints at most 300 characters of the text, since the deepest nesting case is over 200,000
    // characters long.
    EXPECT_EQ(result.has_value(), c.decodes) << c.text.substr(0, 300) << "\n"
                                             << (result ? "" : result.error().description);
    if (!result) {
        EXPECT_FALSE(result.error().description.empty());
    }
}

// A text parsed in pieces gives exactly the message the whole text gives, or
// fails as it does. Pieces of no minimum size cut at every comma.
TEST_P(DecodeCaseTest, PiecesDecodeAsTheWholeText) {
    const DecodeCase& c = GetParam();
    const DecodeResult whole = decode_message(c.text);
    // A minimal row is 74 characters long, so the sizes 0 and 1 allow pieces of a single row,
    // while 90 is reached only inside a second one.
    for (const std::size_t piece_bytes : {std::size_t{0}, std::size_t{1}, std::size_t{90}}) {
        // A limit of 0 makes even the shortest text count as too long to be parsed whole. Each
        // size gets a new decoder, so nothing carries over from the one before.
        Decoder in_pieces(DecoderTuning{.whole_text_limit = 0, .piece_bytes = piece_bytes});
        const DecodeResult result = in_pieces.decode(c.text);
        // Has to stop the test on a mismatch, because the comparison below reads both results when
        // one has decoded. The wording of errors is not compared here, only that there is one.
        ASSERT_EQ(result.has_value(), whole.has_value()) << "piece bytes " << piece_bytes;
        if (result) {
            EXPECT_TRUE(*result == *whole) << "piece bytes " << piece_bytes;
        } else {
            EXPECT_FALSE(result.error().description.empty());
        }
    }
}

// The second test doubles as a check of the table itself: each case runs once for the verdict and
// once for the agreement between whole and pieces.
INSTANTIATE_TEST_SUITE_P(Texts, DecodeCaseTest, testing::ValuesIn(decode_cases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Decodes `text`, expecting a message of kind Kind; an empty one otherwise.
template <class Kind>
Kind decoded_as(std::string_view text) {
    // Failures are recorded with ADD_FAILURE, which does not stop the calling test. The caller
    // gets an empty Kind and normally ends at its own check of the number of rows. Kind must
    // therefore be default constructible.
    DecodeResult result = decode_message(text);
    if (!result) {
        ADD_FAILURE() << result.error().description;
        return Kind{};
    }
    // Tested first because std::get throws on the wrong alternative; the index in the message
    // tells which kind came instead.
    if (!std::holds_alternative<Kind>(*result)) {
        ADD_FAILURE() << "decoded to another kind, index " << result->index();
        return Kind{};
    }
    // Moves the message out of the local result, so a large row list is not copied.
    return std::get<Kind>(std::move(*result));
}

// Gives every field a value, several at the edge of their type: vol is the largest signed 64-bit
// number and hodc the largest unsigned 32-bit one. The text also mixes escapes with raw UTF-8 and
// spreads white space among the members.
TEST(DecodeMessage, FullSymbolRowFillsEveryField) {
    const std::string text = R"({"type":"update","symbols":[{
        "sym":"BRK.A", "name":"Soci\u00e9t\u00e9 \"SG\" \\ \ud83d\ude80", "last":612345.25, "chg":-1.5,
        "vol":9223372036854775807, "rvol":0.25, "float":250000000, "gap":3, "hod":612400,
        "hodc":4294967295, "dvol":1.5e12, "mcap":987654321012, "sector":"Télécom 株式会社",
        "tc":-7, "vpm":123456}]})";
    const Update decoded = decoded_as<Update>(text);
    ASSERT_EQ(decoded.symbols.size(), 1u);
    SymbolRow expected;
    expected.sym = "BRK.A";
    expected.name = "Société \"SG\" \\ \xF0\x9F\x9A\x80";
    expected.last = 612345.25;
    expected.chg = -1.5;
    expected.vol = std::numeric_limits<std::int64_t>::max();
    expected.rvol = 0.25;
    // The JSON member is named float, a reserved word in C++, so the field has another name.
    expected.share_float = 250000000;
    expected.gap = 3.0;
    expected.hod = 612400.0;
    expected.hodc = 4294967295u;
    expected.dvol = 1.5e12;
    expected.mcap = 987654321012.0;
    expected.sector = "Télécom 株式会社";
    expected.tc = -7;
    expected.vpm = 123456;
    // Compares the whole row at once, so a value that landed in the wrong field shows up too.
    EXPECT_EQ(decoded.symbols[0], expected);
}

TEST(DecodeMessage, AbsentAndNullOptionalsAreNoneNotZero) {
    // The first row leaves the optional members out and the second sets them all to null. Both
    // must give the same result, so one loop checks them with the same expectations.
    const std::string text = update(min_row() + "," +
                                    row_plus(R"("name":null,"chg":null,"rvol":null,"float":null,)"
                                             R"("gap":null,"mcap":null,"sector":null)"));
    const Update decoded = decoded_as<Update>(text);
    ASSERT_EQ(decoded.symbols.size(), 2u);
    for (const SymbolRow& row : decoded.symbols) {
        EXPECT_EQ(row.sym, "AB");
        EXPECT_EQ(row.last, 1.5);
        EXPECT_EQ(row.vol, 10);
        EXPECT_EQ(row.hod, 2.0);
        EXPECT_EQ(row.hodc, 1u);
        EXPECT_EQ(row.dvol, 15.0);
        EXPECT_EQ(row.tc, 3);
        EXPECT_EQ(row.vpm, 4);
        EXPECT_FALSE(row.name.has_value());
        EXPECT_FALSE(row.chg.has_value());
        EXPECT_FALSE(row.rvol.has_value());
        EXPECT_FALSE(row.share_float.has_value());
        EXPECT_FALSE(row.gap.has_value());
        EXPECT_FALSE(row.mcap.has_value());
        EXPECT_FALSE(row.sector.has_value());
    }
}

// An empty string that was sent is a value, unlike a missing or null member, so the optional must
// be set and hold no characters.
TEST(DecodeMessage, EmptyOptionalTextIsKeptDistinctFromNone) {
    const Update decoded = decoded_as<Update>(update(row_with("name", R"("")")));
    ASSERT_EQ(decoded.symbols.size(), 1u);
    EXPECT_EQ(decoded.symbols[0].name, std::optional<std::string>(""));
}

TEST(DecodeMessage, MembersMatchInAnyOrder) {
    // The members come in reverse, and the type follows the rows, so the rows are met before the
    // kind of message is known.
    const std::string text = R"({"symbols":[{"vpm":4,"tc":3,"sector":"Energy","dvol":15,"hodc":1,"hod":2,)"
                             R"("vol":10,"last":1.5,"sym":"AB"}],"type":"snapshot"})";
    const Snapshot snapshot = decoded_as<Snapshot>(text);
    ASSERT_EQ(snapshot.symbols.size(), 1u);
    EXPECT_EQ(snapshot.symbols[0].sym, "AB");
    EXPECT_EQ(snapshot.symbols[0].sector, std::optional<std::string>("Energy"));
    EXPECT_EQ(snapshot.symbols[0].vpm, 4);
}

TEST(DecodeMessage, EscapesAndControlCharactersAreDecodedVerbatim) {
    // The decoder keeps text as sent; showing it safely is the display's job.
    const Update decoded = decoded_as<Update>(update(row_with("name", R"("a\u001b[31m\u0000b\n\t\/")")));
    ASSERT_EQ(decoded.symbols.size(), 1u);
    // The length is given because construction from a plain literal would stop at the NUL. Counted
    // out: a, ESC, four characters of [31m, NUL, b, newline, tab and slash make 11.
    EXPECT_EQ(decoded.symbols[0].name, std::optional<std::string>(std::string("a\x1b[31m\0b\n\t/", 11)));
}

// Whole numbers are legal in float fields, including both ends of the 64-bit range.
TEST(DecodeMessage, IntegerTokensConvertToFloatFields) {
    const Update decoded = decoded_as<Update>(
        update(R"({"sym":"AB","last":7,"vol":10,"hod":18446744073709551615,"hodc":1,)"
               R"("dvol":-9223372036854775808,"tc":3,"vpm":4,"chg":-0,"mcap":250000000000})"));
    ASSERT_EQ(decoded.symbols.size(), 1u);
    const SymbolRow& row = decoded.symbols[0];
    EXPECT_EQ(row.last, 7.0);
    // 2^64 - 1 has no exact double; token and literal both round to 2^64.
    EXPECT_EQ(row.hod, 18446744073709551615.0);
    EXPECT_EQ(row.dvol, -9223372036854775808.0);
    // Compares equal whether the sign of the zero is kept or not, since -0.0 == 0.0.
    EXPECT_EQ(row.chg, std::optional<double>(0.0));
    EXPECT_EQ(row.mcap, std::optional<double>(250000000000.0));
}

// Integer tokens beyond 64 bits read as the nearest double, like the same
// digits written with a fraction; the digits inside strings stay as sent.
TEST(DecodeMessage, BigIntegerTokensReadAsTheNearestDouble) {
    struct Case {
        std::string token;
        double expected;
    };
    // The expected values are compiler literals, so the decoder has to round as the compiler does.
    // 2^64 + 1 goes back to 2^64, as doubles just above it are 4096 apart, and -(2^63 + 1) goes to
    // -2^63. The last token spells out the largest double with zeros, so a large but finite value
    // must not be taken for an overflow.
    const std::vector<Case> cases{
        {"18446744073709551616", 18446744073709551616.0},
        {"18446744073709551617", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775808.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"-123456789012345678901234567890", -123456789012345678901234567890.0},
        {"9007199254740993000000", 9007199254740993000000.0},
        {"179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000",
         std::numeric_limits<double>::max()},
    };
    for (const Case& c : cases) {
        std::string row_text = row_with("last", c.token);
        // The closing brace is removed so that more members can follow, and the last string added
        // puts it back.
        row_text.pop_back();
        // The token appears twice inside the name, once bare and once between escaped quotes, then
        // as an optional float field and as an unknown member. Handling of big numbers must not
        // touch digits within a string, nor lose track of where the string ends at an escaped
        // quote.
        row_text += R"(,"name":"n )" + c.token + R"( \")" + c.token + R"(\"","mcap":)" + c.token +
                    R"(,"x":)" + c.token + "}";
        const Update decoded = decoded_as<Update>(update(row_text));
        ASSERT_EQ(decoded.symbols.size(), 1u) << c.token;
        const SymbolRow& row = decoded.symbols[0];
        EXPECT_EQ(row.last, c.expected) << c.token;
        EXPECT_EQ(row.mcap, std::optional<double>(c.expected)) << c.token;
        EXPECT_EQ(row.name, std::optional<std::string>("n " + c.token + " \"" + c.token + "\"")) << c.token;
    }
}

// Alternates texts holding a big integer with ordinary ones on one thread, covering a big integer
// that is accepted and one that is refused. Neither may leave anything behind that spoils the next
// text.
TEST(DecodeMessage, ParserServesOrdinaryTextsAfterABigIntegerText) {
    EXPECT_TRUE(decode_message(R"({"type":"ping","t":18446744073709551616})"));
    EXPECT_EQ(decoded_as<Update>(update(min_row())).symbols.size(), 1u);
    EXPECT_FALSE(decode_message(update(row_with("vol", "18446744073709551616"))));
    EXPECT_EQ(decoded_as<Update>(update(min_row())).symbols.size(), 1u);
}

TEST(DecodeMessage, AfterHoursRowFillsEveryField) {
    const std::string text =
        R"({"type":"afterhours","symbols":[{"sym":"Z","name":"Zürich AG","last":2.5,"prev":1.25,)"
        R"("chg":100,"vol":5,"dvol":12.5},{"sym":"Y","last":1,"prev":1,"chg":0,"vol":0,"dvol":0}]})";
    const AfterHoursGainers list = decoded_as<AfterHoursGainers>(text);
    ASSERT_EQ(list.symbols.size(), 2u);
    // The initialisers follow the field order: sym, name, last, prev, chg, vol, dvol.
    EXPECT_EQ(list.symbols[0], (AhRow{"Z", "Zürich AG", 2.5, 1.25, 100.0, 5, 12.5}));
    // The second row has no name, which gives none, and its whole numbers fill the float fields.
    EXPECT_EQ(list.symbols[1], (AhRow{"Y", std::nullopt, 1.0, 1.0, 0.0, 0, 0.0}));
}

// Generated rows are written out as JSON and decoded again. Comparing the vectors checks the
// values, the number of rows and their order together, for both row types.
TEST(DecodeMessage, GeneratedRowsRoundTripInOrder) {
    const auto rows = fixture::make_symbol_rows(500, 7);
    const Snapshot snapshot = decoded_as<Snapshot>(fixture::message_json("snapshot", rows));
    EXPECT_EQ(snapshot.symbols, rows);
    const auto ah_rows = fixture::make_ah_rows(50, 9);
    const AfterHoursGainers list =
        decoded_as<AfterHoursGainers>(fixture::message_json("afterhours", ah_rows));
    EXPECT_EQ(list.symbols, ah_rows);
}

TEST(DecodeMessage, HundredThousandRowSnapshotDecodes) {
    const auto rows = fixture::make_symbol_rows(100'000, 3);
    const std::string text = fixture::message_json("snapshot", rows);
    // Makes sure the text is as large as the test needs; with shorter generated rows it could pass
    // without covering a large input.
    EXPECT_GT(text.size(), std::size_t{20'000'000});
    const Snapshot snapshot = decoded_as<Snapshot>(text);
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing two lists of 100,000
    // rows.
    EXPECT_TRUE(snapshot.symbols == rows);
    // The thread's parser goes on working for small texts afterwards.
    EXPECT_TRUE(std::holds_alternative<Ping>(decode_message(R"({"type":"ping"})").value()));
}

// Pieces stop at the first fault, and a bad row is still named by its place
// in the whole array.
TEST(DecodeMessage, PiecesNameABadRowByItsPlaceInTheWholeArray) {
    std::string rows;
    for (int i = 0; i < 1000; ++i) {
        if (i > 0) rows += ',';
        // Only row 700, counted from zero, is faulty: its vol has a fraction, which an integer
        // field refuses.
        rows += i == 700 ? row_with("vol", "1.5") : min_row();
    }
    // With 74 characters and a comma to a row, 500 bytes are about 7 rows, so the bad row lies
    // many pieces into the array. A decoder that counted from the start of the piece would report
    // a small number.
    Decoder in_pieces(DecoderTuning{.whole_text_limit = 0, .piece_bytes = 500});
    const DecodeResult result = in_pieces.decode(update(rows));
    ASSERT_FALSE(result.has_value());
    // rfind with position 0 matches only at the very start, so this tests for a prefix and leaves
    // the rest of the wording open.
    EXPECT_EQ(result.error().description.rfind("row 700: field \"vol\"", 0), 0u)
        << result.error().description;
    // Whole and in pieces, the complete description must be the same, not just the row number.
    EXPECT_EQ(result.error().description, decode_message(update(rows)).error().description);
}

TEST(DecodeMessage, ResultOwnsItsStringsAcrossLaterDecodes) {
    // Kept alive through the decodes below, on the same thread. If its strings were views into the
    // parser's memory, the later texts would overwrite them.
    const DecodeResult first =
        decode_message(update(row_with("name", R"("first name, long enough to allocate")")));
    ASSERT_TRUE(first.has_value());
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(decode_message(update(row_with("name", R"("second name, also long enough to allocate")")))
                        .has_value());
        // A failing text is put in as well, so that the error path also gets its chance to disturb
        // the earlier result.
        ASSERT_FALSE(decode_message("{").has_value());
    }
    EXPECT_EQ(std::get<Update>(*first).symbols[0].name,
              std::optional<std::string>("first name, long enough to allocate"));
}

TEST(DecodeMessage, ThreadsDecodeConcurrently) {
    constexpr int thread_count = 4;
    std::vector<std::thread> threads;
    // One counter per thread, sized before the threads start. Each thread writes only its own
    // element, so no lock is needed, and the main thread reads them after joining.
    std::vector<int> mismatches(thread_count, 0);
    for (int t = 0; t < thread_count; ++t) {
        // t is captured by value, because the loop changes it while the thread is running.
        threads.emplace_back([t, &mismatches] {
            // The second argument differs for each thread, so rows mixed up between threads would
            // not pass as the right ones.
            const auto rows = fixture::make_symbol_rows(200, 100 + static_cast<std::uint64_t>(t));
            const std::string text = fixture::message_json("update", rows);
            for (int round = 0; round < 30; ++round) {
                const DecodeResult result = decode_message(text);
                if (!result || std::get<Update>(*result).symbols != rows) ++mismatches[t];
                // Half a message lacks its closing brackets and must fail. Taking turns with good
                // texts, it also checks that a failure on a thread does not harm the next decode
                // there.
                if (decode_message(text.substr(0, text.size() / 2)).has_value()) ++mismatches[t];
            }
        });
    }
    // Comes before the counters are compared; destroying a thread that was not joined would also
    // end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(thread_count, 0));
}

// A decoder handed back the rows of each applied update decodes the next
// messages into them: every message must come out as a fresh decoder gives
// it, whatever the recycled rows held (members absent now, null, longer or
// shorter strings, more rows or fewer), whole or in pieces.
TEST(Decoder, DecodesIntoRecycledRowsExactlyAsIntoNewOnes) {
    // A name of 300 characters, so a recycled row holds far more text than the rows that follow
    // it.
    const std::string long_name = R"("name":")" + std::string(300, 'n') + R"(")";
    // The order is part of the test. The first update sets every optional field, so the absent and
    // null members of the second would show leftovers. The updates have 2, 3, 1, 2 and 1 rows, so
    // the list both grows and shrinks, with an after-hours list and a snapshot in between.
    const std::vector<std::string> texts = {
        update(row_plus(R"("name":"Acme Consolidated Holdings Inc","sector":"Consumer Cyclical","chg":1.5,)"
                        R"("gap":-2,"rvol":3,"float":100,"mcap":5e9)") +
               "," + row_plus(long_name + R"(,"sector":"Technology")")),
        update(min_row() + "," + row_plus(R"("name":null,"sector":null,"chg":null)") + "," +
               row_plus(R"("name":"X")")),
        update(row_plus(R"("name":"")")),
        message("afterhours", AH_ROW),
        update(row_plus(long_name) + "," + row_plus(R"("sector":"Healthcare","mcap":1)")),
        message("snapshot", row_plus(R"("name":"Snap")") + "," + min_row()),
        update(row_plus(R"("gap":0.5)")),
    };
    // The first limit lets these short texts be parsed whole, and 0 sends them through in pieces
    // of at least 64 bytes, less than one minimal row.
    for (const std::size_t whole_text_limit : {DECODER_RETAINED_CAPACITY, std::size_t{0}}) {
        // One decoder serves all the texts in turn; a new one for each would have no recycled rows
        // to decode into.
        Decoder decoder(DecoderTuning{.whole_text_limit = whole_text_limit, .piece_bytes = 64});
        RowTable table;
        for (const std::string& text : texts) {
            // decode_message takes no part in the recycling, so its result is the yardstick.
            const DecodeResult fresh = decode_message(text);
            DecodeResult reused = decoder.decode(text);
            ASSERT_TRUE(fresh.has_value() && reused.has_value()) << text;
            // Has to come before the rows are handed on below, since recycling moves them out of
            // this result.
            EXPECT_TRUE(*reused == *fresh) << text;
            // get_if gives null for the snapshot and the after-hours list, so only the rows of
            // updates are recycled, while the other kinds are still decoded and compared.
            if (auto* applied = std::get_if<Update>(&*reused)) {
                // The rows pass through a table first, so what is recycled is what applying an
                // update leaves in them, not untouched decoder output.
                table.insert_or_assign_all(applied->symbols);
                // Gives the list up to the decoder for the next text; applied->symbols must not be
                // read after this.
                decoder.recycle(std::move(applied->symbols));
            }
        }
    }
}

}  // namespace
}  // namespace scanner::market
