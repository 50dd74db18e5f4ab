/*
 * Checks which rows each scanner tab lists, in what order, how a search and the row limit narrow
 * them, and which slice of the list a scrolled window shows. Small tests pin single rules on
 * hand-made stores; randomised ones rebuild a list by filtering, stable sorting and cutting it,
 * and require the same rows back. Upper-casing is tested here as well, because searching compares
 * an upper-cased query with symbols and names. The current tab, search text and row limit live in
 * the store, so a test sets them before it asks for rows, counts or windows. Later calls on that
 * store see the same settings.
 */
#include "views/tabs.hpp"

#include <gtest/gtest.h>
#include <unicase.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "market/search_name.hpp"
#include "support/apply_text.hpp"
#include "support/rows.hpp"
#include "views/detail/row_rules.hpp"

namespace scanner::views {
namespace {

using detail::compare_rows;
using detail::matches_search;
using market::AhRow;
using market::MarketStore;
using market::RowNumbers;
using market::SymbolRow;
using market::to_upper_case;
using test_support::ah_row;
using test_support::symbol_row;

// A row whose key is already in the store replaces the earlier one. The randomised tests draw
// repeated symbols, so their stores can end up with fewer rows than they put in.
void put(MarketStore& store, const SymbolRow& row) { store.rows_by_symbol.insert_or_assign(row); }

// The default limit of 50 is above the number of rows in the hand-written cases, so only tests
// that set a limit themselves see rows cut.
MarketStore store_with(const std::vector<SymbolRow>& rows, std::size_t max_rows = 50) {
    MarketStore store;
    store.max_rows = max_rows;
    for (const SymbolRow& row : rows) put(store, row);
    return store;
}

// Reduces rows to their symbols in list order, so that a failed comparison prints a short readable
// list.
std::vector<std::string> syms_of(const std::vector<SymbolRow>& rows) {
    std::vector<std::string> syms;
    for (const SymbolRow& row : rows) syms.push_back(row.sym);
    return syms;
}

std::vector<std::string> syms_of(const std::vector<AhRow>& rows) {
    std::vector<std::string> syms;
    for (const AhRow& row : rows) syms.push_back(row.sym);
    return syms;
}

// The whole list of the current tab through the window that the table uses.
std::vector<const SymbolRow*> listed(const MarketStore& store) {
    // The largest count asks for the list from its start to its end. The pointers refer to rows
    // inside the store, so they are good only while it lives and its rows stay put. std::get
    // throws when the current tab is the after-hours one, whose window holds the other row type.
    return std::get<RowWindow<SymbolRow>>(tab_window(store, 0, std::numeric_limits<std::size_t>::max())).rows;
}

// Leaves the store on the tab it was given, so a tab_row_count call straight afterwards counts
// that same tab. Some tests depend on this.
std::vector<std::string> tab_syms(MarketStore& store, ScannerTab tab) {
    store.view.tab = static_cast<std::size_t>(tab);
    return syms_of(tab_rows(store));
}

// The tab bar, the key handling and the rules all refer to tabs by index, so a reordered entry
// must fail here. The list leaves out the after-hours tab, which is checked on its own, hence the
// one added to its size.
TEST(TabSpecs, TitlesAndRulesFollowTabIndex) {
    const std::vector<std::string_view> titles{"1:Volume", "2:Gainers", "3:Losers",  "4:Gaps",
                                               "5:Active", "6:HOD",     "7:Vol/Min", "8:All"};
    ASSERT_EQ(TAB_SPECS.size(), titles.size() + 1);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(TAB_SPECS[i].title, titles[i]);
        EXPECT_EQ(TAB_SPECS[i].source, RowSource::Symbols);
    }
    EXPECT_EQ(TAB_SPECS[AFTER_HOURS_TAB].title, "9:AH");
    EXPECT_EQ(TAB_SPECS[AFTER_HOURS_TAB].source, RowSource::AfterHours);
    // Received means that after-hours rows keep the order in which they came, instead of being
    // sorted by a value.
    EXPECT_EQ(TAB_SPECS[AFTER_HOURS_TAB].sort_key, SortKey::Received);
    EXPECT_EQ(TAB_SPECS[3].sort_key, SortKey::Gap);
    // Gaps go by size whatever the sign, so -7.5 comes before 5.0. Losers and All are the
    // ascending tabs: the most negative change first, and symbols from A on.
    EXPECT_TRUE(TAB_SPECS[3].by_magnitude);
    EXPECT_TRUE(TAB_SPECS[2].ascending);
    EXPECT_TRUE(TAB_SPECS[7].ascending);
}

TEST(TabRows, EmptyStoreGivesEmptyListsOnEveryTab) {
    MarketStore store;
    store.max_rows = 50;
    for (std::size_t tab = 0; tab < TAB_COUNT; ++tab) {
        store.view.tab = tab;
        if (tab != AFTER_HOURS_TAB) {
            EXPECT_TRUE(tab_rows(store).empty()) << tab;
        }
        // The count must agree with the empty list on the after-hours tab too, which the check
        // above leaves out.
        EXPECT_EQ(tab_row_count(store), 0u) << tab;
    }
    EXPECT_TRUE(after_hours_rows(store).empty());
}

// A row needs a last above zero. NaN fails too, because comparing it with zero is false. The chg
// of 5 and the hodc of 4 would otherwise qualify the bad rows for Gainers and Hod, so the price is
// what keeps them out.
TEST(TabRows, UnpricedRowsAreNeverShownInSymbolTabs) {
    MarketStore store = store_with({
        symbol_row({.sym = "ZERO", .last = 0.0, .chg = 5.0, .hodc = 4}),
        symbol_row({.sym = "NEG", .last = -1.0, .chg = 5.0, .hodc = 4}),
        symbol_row({.sym = "NAN", .last = std::numeric_limits<double>::quiet_NaN(), .chg = 5.0, .hodc = 4}),
        symbol_row({.sym = "OK", .last = 10.0}),
    });
    for (std::size_t tab = 0; tab < TAB_SPECS.size(); ++tab) {
        store.view.tab = tab;
        for (const SymbolRow& row : tab_rows(store)) EXPECT_EQ(row.sym, "OK") << tab;
    }
}

// The price rule covers symbol rows only. Rows with a last of zero or below stay listed, and in
// received order rather than by symbol or price.
TEST(TabRows, AfterHoursRowsAreShownWhateverTheirPrices) {
    MarketStore store;
    store.after_hours = {ah_row({.sym = "Z", .last = 0.0}), ah_row({.sym = "N", .last = -3.0}),
                         ah_row({.sym = "A", .last = 2.0})};
    store.view.tab = AFTER_HOURS_TAB;
    EXPECT_EQ(syms_of(after_hours_rows(store)), (std::vector<std::string>{"Z", "N", "A"}));
    EXPECT_EQ(tab_row_count(store), 3u);
}

// A change of exactly zero and a missing change are both neither a gain nor a loss. Neither row
// has a new high, so the Hod tab is empty as well.
TEST(TabRows, FlatRowIsInEveryTabButGainersAndLosers) {
    MarketStore store = store_with(
        {symbol_row({.sym = "FLAT", .last = 10.0, .chg = 0.0}), symbol_row({.sym = "NOCHG", .last = 10.0})});
    for (ScannerTab tab :
         {ScannerTab::Volume, ScannerTab::Gaps, ScannerTab::Active, ScannerTab::VolPerMin, ScannerTab::All}) {
        EXPECT_EQ(tab_syms(store, tab).size(), 2u) << static_cast<int>(tab);
    }
    EXPECT_TRUE(tab_syms(store, ScannerTab::Gainers).empty());
    EXPECT_TRUE(tab_syms(store, ScannerTab::Losers).empty());
    EXPECT_TRUE(tab_syms(store, ScannerTab::Hod).empty());
}

// One row per key value; each tab must list them in the expected order.
struct OrderCase {
    const char* name;
    ScannerTab tab;
    // Given out of order on purpose, so that a list which merely kept the input order would fail.
    std::vector<SymbolRow> rows;
    std::vector<std::string> expected;
};

class TabOrder : public testing::TestWithParam<OrderCase> {};

// store_with leaves the search text empty and its limit exceeds the case sizes, so the result
// depends on the tab's filter and order alone.
TEST_P(TabOrder, ListsRowsInTheTabsOrder) {
    MarketStore store = store_with(GetParam().rows);
    EXPECT_EQ(tab_syms(store, GetParam().tab), GetParam().expected);
}

// Some rows are there for an edge. A volume of -1 is still listed, last; a hodc of 4,000,000,000
// exceeds a signed 32-bit integer and must still rank first; a missing gap goes to the bottom,
// below 0.5. Symbols compare as unsigned bytes, so a prefix comes before its extension, upper case
// before lower, and bytes from 0x80 up come last.
INSTANTIATE_TEST_SUITE_P(
    EachTab, TabOrder,
    testing::Values(
        OrderCase{"VolumeLargestFirst",
                  ScannerTab::Volume,
                  {symbol_row({.sym = "A", .last = 10.0, .vol = 5}),
                   symbol_row({.sym = "B", .last = 10.0, .vol = 900}),
                   symbol_row({.sym = "C", .last = 10.0, .vol = -1})},
                  {"B", "A", "C"}},
        OrderCase{"GainersMostPositiveFirst",
                  ScannerTab::Gainers,
                  {symbol_row({.sym = "A", .last = 10.0, .chg = 1.5}),
                   symbol_row({.sym = "B", .last = 10.0, .chg = 9.0}),
                   symbol_row({.sym = "C", .last = 10.0, .chg = -4.0}),
                   symbol_row({.sym = "D", .last = 10.0, .chg = 0.1})},
                  {"B", "A", "D"}},
        OrderCase{"LosersMostNegativeFirst",
                  ScannerTab::Losers,
                  {symbol_row({.sym = "A", .last = 10.0, .chg = -1.5}),
                   symbol_row({.sym = "B", .last = 10.0, .chg = -9.0}),
                   symbol_row({.sym = "C", .last = 10.0, .chg = 4.0}),
                   symbol_row({.sym = "D", .last = 10.0, .chg = -0.1})},
                  {"B", "A", "D"}},
        OrderCase{
            "GapsByMagnitudeAbsentAtTheBottom",
            ScannerTab::Gaps,
            {symbol_row({.sym = "UP5", .last = 10.0, .gap = 5.0}), symbol_row({.sym = "NONE", .last = 10.0}),
             symbol_row({.sym = "DN7", .last = 10.0, .gap = -7.5}),
             symbol_row({.sym = "UPHALF", .last = 10.0, .gap = 0.5})},
            {"DN7", "UP5", "UPHALF", "NONE"}},
        OrderCase{"ActiveByActivityCount",
                  ScannerTab::Active,
                  {symbol_row({.sym = "A", .last = 10.0, .tc = 10}),
                   symbol_row({.sym = "B", .last = 10.0, .tc = 30}),
                   symbol_row({.sym = "C", .last = 10.0, .tc = 20})},
                  {"B", "C", "A"}},
        OrderCase{"HodOnlyNewHighsMostFirst",
                  ScannerTab::Hod,
                  {symbol_row({.sym = "A", .last = 10.0, .hodc = 1}),
                   symbol_row({.sym = "B", .last = 10.0, .hodc = 0}),
                   symbol_row({.sym = "C", .last = 10.0, .hodc = 4'000'000'000u}),
                   symbol_row({.sym = "D", .last = 10.0, .hodc = 7})},
                  {"C", "D", "A"}},
        OrderCase{"VolPerMinLargestFirst",
                  ScannerTab::VolPerMin,
                  {symbol_row({.sym = "A", .last = 10.0, .vpm = 100}),
                   symbol_row({.sym = "B", .last = 10.0, .vpm = 300}),
                   symbol_row({.sym = "C", .last = 10.0, .vpm = 200})},
                  {"B", "C", "A"}},
        OrderCase{"AllBySymbolBytesPrefixFirst",
                  ScannerTab::All,
                  {symbol_row({.sym = "B", .last = 10.0}), symbol_row({.sym = "AAXQ", .last = 10.0}),
                   symbol_row({.sym = "AB", .last = 10.0}), symbol_row({.sym = "BQR.A", .last = 10.0}),
                   symbol_row({.sym = "BQR", .last = 10.0})},
                  {"AAXQ", "AB", "B", "BQR", "BQR.A"}},
        OrderCase{"AllUpperCaseBeforeLowerCaseBeforeNonAscii",
                  ScannerTab::All,
                  {symbol_row({.sym = "\xC3\x89TA", .last = 10.0}), symbol_row({.sym = "abc", .last = 10.0}),
                   symbol_row({.sym = "ABC", .last = 10.0}), symbol_row({.sym = "Z", .last = 10.0}),
                   symbol_row({.sym = "", .last = 10.0})},
                  {"", "ABC", "Z", "abc", "\xC3\x89TA"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// NaN is neither less than, equal to nor greater than 3.0, and the comparison reports that as
// equivalent. It has to do so in both argument orders, since answering less both ways would break
// the contract of the sort.
TEST(CompareRows, UnorderedFloatKeysAreEquivalent) {
    SymbolRow a = symbol_row({.sym = "A", .last = 10.0});
    SymbolRow b = symbol_row({.sym = "B", .last = 10.0});
    a.chg = std::numeric_limits<double>::quiet_NaN();
    b.chg = 3.0;
    EXPECT_EQ(compare_rows(TAB_SPECS[1], a, b), std::weak_ordering::equivalent);
    EXPECT_EQ(compare_rows(TAB_SPECS[1], b, a), std::weak_ordering::equivalent);
}

// less means "listed first", not "smaller value". On the descending Volume tab the row with volume
// 2 is therefore less than the row with volume 1, while on the ascending All tab the symbols
// decide.
TEST(CompareRows, DescendingTabsReverseTheNaturalOrder) {
    SymbolRow small = symbol_row({.sym = "S", .last = 10.0});
    SymbolRow large = symbol_row({.sym = "L", .last = 10.0});
    small.vol = 1;
    large.vol = 2;
    EXPECT_EQ(compare_rows(TAB_SPECS[0], large, small), std::weak_ordering::less);
    EXPECT_EQ(compare_rows(TAB_SPECS[7], large, small), std::weak_ordering::less);  // "L" < "S"
    EXPECT_EQ(compare_rows(TAB_SPECS[0], small, small), std::weak_ordering::equivalent);
}

// Rows with equal keys must come out in the order in which iterating the store yields them, or
// they could swap places between two draws of unchanged data. The 200 rows share three volumes, so
// nearly every neighbouring pair is a tie.
TEST(TabRows, EqualKeysKeepTheMapsWalkOrder) {
    MarketStore store;
    store.max_rows = 1000;
    for (int i = 0; i < 200; ++i) {
        SymbolRow row = symbol_row({.sym = "S" + std::to_string(i), .last = 10.0});
        row.vol = i % 3;
        put(store, row);
    }
    std::vector<std::string> expected;
    for (std::int64_t vol : {2, 1, 0}) {
        // Walks the map once for each volume, highest first, which spells out a stable descending
        // sort without calling one.
        for (const SymbolRow& row : store.rows_by_symbol) {
            if (row.vol == vol) expected.push_back(row.sym);
        }
    }
    EXPECT_EQ(tab_syms(store, ScannerTab::Volume), expected);
}

// The limit cuts the list after ordering, so the three rows kept are the highest volumes, 900, 800
// and 700, and not the first three found in the map.
TEST(TabRows, RowLimitKeepsTheBestRowsOfTheWholeSet) {
    MarketStore store;
    store.max_rows = 3;
    for (int i = 0; i < 10; ++i) {
        SymbolRow row = symbol_row({.sym = "S" + std::to_string(i), .last = 10.0});
        row.vol = i * 100;
        put(store, row);
        store.after_hours.push_back(ah_row({.sym = row.sym, .last = 1.0}));
    }
    EXPECT_EQ(tab_syms(store, ScannerTab::Volume), (std::vector<std::string>{"S9", "S8", "S7"}));
    // Counts the Volume tab, because tab_syms left it selected. The after-hours list below ignores
    // the limit and keeps its ten rows.
    EXPECT_EQ(tab_row_count(store), 3u);
    store.view.tab = AFTER_HOURS_TAB;
    EXPECT_EQ(after_hours_rows(store).size(), 10u);
    EXPECT_EQ(tab_row_count(store), 10u);

    // A limit of zero is an ordinary value that empties the symbol tabs; it doesn't mean
    // unlimited.
    store.max_rows = 0;
    EXPECT_TRUE(tab_syms(store, ScannerTab::All).empty());
    EXPECT_EQ(tab_row_count(store), 0u);
}

// One character can become several and the byte length can change, so the mapping can't work in
// place. The last check puts a two-byte letter after 500 ASCII ones, so a long run of plain
// letters must not stop later text from being mapped.
TEST(UpperCase, UsesTheFullUnicodeMapping) {
    EXPECT_EQ(to_upper_case(""), "");
    EXPECT_EQ(to_upper_case("abc-1.x"), "ABC-1.X");
    EXPECT_EQ(to_upper_case("\xC3\x9F"), "SS");  // ß
    // The literal is split because a hex escape takes as many hex digits as follow it, and the "e"
    // would otherwise be read as part of the escape.
    EXPECT_EQ(to_upper_case("stra\xC3\x9F"
                            "e"),
              "STRASSE");                                    // straße
    EXPECT_EQ(to_upper_case("caf\xC3\xA9"), "CAF\xC3\x89");  // café
    EXPECT_EQ(to_upper_case("\xEF\xAC\x81"
                            "sh"),
              "FISH");                                   // ﬁ ligature
    EXPECT_EQ(to_upper_case("a\xFF"), "A\xEF\xBF\xBD");  // invalid byte: U+FFFD
    const std::string long_name(500, 'z');
    EXPECT_EQ(to_upper_case(long_name + "\xC3\xA9"), std::string(500, 'Z') + "\xC3\x89");
}

// The reference mapping, done by libunistring on the whole text at once, with no language-specific
// rules and no normalisation.
std::string library_upper(std::string_view text) {
    std::size_t length = 0;
    // With a null result buffer the library allocates the result itself, so it has to be released
    // with free. The result has no terminating zero, which is why the string is built from the
    // returned length.
    auto* mapped = u8_toupper(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr,
                              nullptr, nullptr, &length);
    std::string out(reinterpret_cast<const char*>(mapped), length);
    std::free(mapped);
    return out;
}

// Encodes one code point in one to four bytes: the lead byte holds the top bits and each later
// byte six more. Surrogates are not rejected, so callers must stay away from that range, as the
// blocks below do.
std::string utf8(char32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        // For U+00E9 the shift leaves 3, giving the lead byte 0xC3, and the low six bits are 0x29,
        // giving 0xA9.
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        // U+10400 becomes F0 90 90 80: nothing is left above bit 18, and the next three groups of
        // six bits are 0x10, 0x10 and 0.
        out += static_cast<char>(0xf0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
    return out;
}

// Upper-casing maps character by character; it must equal the library's
// mapping of the whole text, context rules and special cases included.
TEST(UpperCase, EqualsTheLibrarysWholeTextMapping) {
    // Texts likely to break a mapping done one character at a time: letters that expand to
    // several, such as sharp s, ligatures and U+0149, a final sigma, combining marks, title-case
    // digraphs, and letters beyond the first 65536 code points.
    const std::vector<std::string> tricky{"stra\u00dfe",
                                          "\u0149",
                                          "\u0390\u03b0",
                                          "\u03bf\u03b4\u03bf\u03c2",
                                          "i\u0307",
                                          "\u0131\u0130",
                                          "\u0587",
                                          "\u212a\u017f",
                                          "\u1fb3\u1f80\u0345",
                                          "\u10d0\u1c90",
                                          "\ufb00\ufb03\ufb06",
                                          "e\u0301\u0301",
                                          "\U0001e922\U00010428",
                                          "\u01c5\u01c6\u01c4",
                                          "\u1e9e\u00ff"};
    for (const std::string& text : tricky) EXPECT_EQ(to_upper_case(text), library_upper(text)) << text;
    // A fixed seed makes the generator give the same numbers on each run, so a failing text can be
    // reproduced.
    std::mt19937 random(5);
    // Ranges of code points with the upper end excluded, since the remainder below is less than
    // high - low. The first one, for example, yields 0x20 to 0x7e.
    const std::vector<std::pair<char32_t, char32_t>> blocks{
        {0x20, 0x7f},     {0xa0, 0x250},    {0x370, 0x530},     {0x530, 0x590},    {0x10a0, 0x1100},
        {0x1c80, 0x1cc0}, {0x1e00, 0x2000}, {0x2c00, 0x2d30},   {0xa640, 0xa7ff},  {0xab70, 0xabc0},
        {0xfb00, 0xfb20}, {0xff00, 0xff60}, {0x10400, 0x10450}, {0x1e900, 0x1e960}};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Between one and eight characters, each from its own randomly chosen block, so that
        // scripts meet inside one text and context rules get a chance to apply.
        const int length = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) {
            const auto& [low, high] = blocks[random() % blocks.size()];
            text += utf8(low + static_cast<char32_t>(random() % (high - low)));
        }
        ASSERT_EQ(to_upper_case(text), library_upper(text)) << text;
    }
    // Malformed UTF-8 of four kinds: a byte that can't occur, a sequence cut short, a lead byte at
    // the end of the text, and an encoded surrogate followed by a plain letter. Both mappings must
    // handle them alike.
    for (const std::string invalid : {"a\xff", "\xe2\x82", "\xc3\xa9\xc3", "\xed\xa0\x80x"}) {
        EXPECT_EQ(to_upper_case(invalid), library_upper(invalid));
    }
}

// One query against one symbol and an optional name. row_name without a value stands for a row
// that has no name, as opposed to an empty one.
struct SearchCase {
    const char* name;
    std::string search_text;
    std::string sym;
    std::optional<std::string> row_name;
    bool matches;
};

class Search : public testing::TestWithParam<SearchCase> {};

// The query is upper-cased before the call, as matches_search expects. The symbol is compared byte
// for byte as it stands, while the name matches in any case.
TEST_P(Search, MatchesSymbolBytesOrUpperCasedName) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(matches_search(to_upper_case(c.search_text), c.sym, c.row_name), c.matches);
}

// Because the symbol isn't converted, the query "abc" misses the symbol "abcd" unless the name
// matches. Sharp s turns into SS, so it finds "SSYS" and "Strasse", and "ss" finds a name spelled
// with the single letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    testing::Values(SearchCase{"EmptyMatchesEverything", "", "X", std::nullopt, true},
                    SearchCase{"LowerCaseQueryMatchesUpperSymbol", "abc", "ABCD", std::nullopt, true},
                    SearchCase{"SymbolIsNotCaseConverted", "abc", "abcd", std::nullopt, false},
                    SearchCase{"LowerSymbolMatchedThroughName", "abc", "abcd", "Abc Holdings", true},
                    SearchCase{"NameInAnyCase", "abc", "ZZZ", "the aBc company", true},
                    SearchCase{"UpperCaseTextMatchesName", "CORP", "ZZZ", "Acme corp", true},
                    SearchCase{"NoNameNoMatch", "abc", "ZZZ", std::nullopt, false},
                    SearchCase{"SharpSMatchesDoubleS", "\xC3\x9F", "ZZZ", "Strasse AG", true},
                    SearchCase{"SharpSInNameMatchesSs", "ss", "ZZZ",
                               "Stra\xC3\x9F"
                               "e AG",
                               true},
                    SearchCase{"SharpSMatchesSymbol", "\xC3\x9F", "SSYS", std::nullopt, true},
                    SearchCase{"AccentedLetterAnyCase", "\xC3\xA9", "ZZZ", "CAF\xC3\x89", true},
                    SearchCase{"SubstringOnlyContiguous", "ac", "ABC", "a c", false}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// In both lists one row matches by symbol and one by name, and the lower-case symbol drops out
// because the query has become "ABC". The matching after-hours rows keep their received order.
TEST(TabRows, SearchNarrowsEveryTabIncludingAfterHours) {
    MarketStore store = store_with({
        symbol_row({.sym = "ABCD", .last = 10.0}),
        symbol_row({.sym = "QQQ", .name = "Big aBc Fund", .last = 10.0}),
        symbol_row({.sym = "abcd", .last = 10.0}),
        symbol_row({.sym = "XYZ", .last = 10.0}),
    });
    store.after_hours = {ah_row({.sym = "ABCZ", .last = 1.0}),
                         ah_row({.sym = "Q", .name = "xabcx", .last = 1.0}),
                         ah_row({.sym = "abc", .last = 1.0})};
    store.view.search_text = "abc";
    EXPECT_EQ(tab_syms(store, ScannerTab::All), (std::vector<std::string>{"ABCD", "QQQ"}));
    store.view.tab = AFTER_HOURS_TAB;
    EXPECT_EQ(syms_of(after_hours_rows(store)), (std::vector<std::string>{"ABCZ", "Q"}));

    store.view.search_text = "nothing like it";
    for (std::size_t tab = 0; tab < TAB_COUNT; ++tab) {
        store.view.tab = tab;
        EXPECT_EQ(tab_row_count(store), 0u) << tab;
    }
}

// The limit of 7 lies below what several tabs would keep, so the count must apply the limit as the
// list does. The three ways of asking, tab_row_count, tab_rows and the window, have to agree for
// each search.
TEST(TabRows, CountEqualsListLengthAndCopiesEqualTheSelection) {
    MarketStore store;
    store.max_rows = 7;
    for (int i = 0; i < 40; ++i) {
        // The remainders mix the properties: every fifth row has no price, every third no change,
        // every second no name, and the sign of the change alternates. Each tab's filter thus has
        // rows to drop as well as rows to keep.
        const SymbolRow row = symbol_row({
            .sym = "S" + std::to_string(i),
            .name = i % 2 == 0 ? std::optional<std::string>("Name" + std::to_string(i)) : std::nullopt,
            .last = i % 5 == 0 ? 0.0 : 1.0 + i,
            .chg = i % 3 != 0 ? std::optional<double>((i % 2 == 0 ? 1.0 : -1.0) * i) : std::nullopt,
            .hodc = static_cast<std::uint32_t>(i % 4),
        });
        put(store, row);
        store.after_hours.push_back(ah_row({.sym = row.sym, .name = row.name, .last = 1.0}));
    }
    for (const std::string search : {"", "1", "name2", "zzz"}) {
        store.view.search_text = search;
        for (std::size_t tab = 0; tab < TAB_COUNT; ++tab) {
            store.view.tab = tab;
            if (tab == AFTER_HOURS_TAB) {
                EXPECT_EQ(tab_row_count(store), after_hours_rows(store).size());
                continue;
            }
            const auto rows = tab_rows(store);
            EXPECT_EQ(tab_row_count(store), rows.size()) << tab << " " << search;
            const auto selected = listed(store);
            // Stops the test when the lengths differ, because the loop below indexes both lists by
            // the same i.
            ASSERT_EQ(selected.size(), rows.size());
            // tab_rows gives copies and the window gives pointers into the store, so the rows are
            // compared by value.
            for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(*selected[i], rows[i]);
        }
    }
}

// The list must be exactly the head of a stable sort of the kept rows, in the
// map's walk order, under compare_rows: many equal keys, absent and signed-zero
// floats, shared symbol prefixes, every limit.
TEST(TabRows, EqualsTheHeadOfAStableSortOfTheWalk) {
    std::mt19937 random(11);
    // 0.0 and -0.0 compare equal, so they count as tied keys and keep the walk order, although
    // their bits differ.
    const std::vector<double> floats{0.0, -0.0, 1.5, -1.5, 2.0, -3.0, 0.25};
    for (int round = 0; round < 60; ++round) {
        MarketStore store;
        // A limit of 0 gives an empty list and 1000 exceeds the at most 59 rows of a round; the
        // values between them cut inside runs of equal keys, where an unstable selection would
        // show.
        store.max_rows = std::vector<std::size_t>{0, 1, 3, 10, 1000}[random() % 5];
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            // Two prefixes and 40 numbers give at most 80 symbols, many of them alike in their
            // first eight bytes, so ordering by symbol has to look past the common start.
            SymbolRow row = symbol_row(
                {.sym = (random() % 2 ? "PREFIXED" : "P") + std::to_string(random() % 40), .last = 10.0});
            // From -1 to 2, so among dozens of rows many share a volume and the order among equals
            // gets tested.
            row.vol = static_cast<std::int64_t>(random() % 4) - 1;
            row.tc = static_cast<std::int64_t>(random() % 3);
            row.vpm = static_cast<std::int64_t>(random() % 3);
            row.hodc = static_cast<std::uint32_t>(random() % 3);
            if (random() % 4 != 0) row.chg = floats[random() % floats.size()];
            if (random() % 4 != 0) row.gap = floats[random() % floats.size()];
            if (random() % 8 == 0) row.last = 0.0;
            put(store, row);
        }
        // Stops before the after-hours tab, whose rows have another type and are not sorted.
        for (std::size_t tab = 0; tab < AFTER_HOURS_TAB; ++tab) {
            store.view.tab = tab;
            const TabSpec& rules = TAB_SPECS[tab];
            std::vector<const SymbolRow*> expected;
            for (const SymbolRow& row : store.rows_by_symbol) {
                // The same two conditions a symbol tab applies when there is no search: the tab's
                // own rule and a price above zero. The pointers stay good since the store isn't
                // changed again in this round.
                if (keeps(rules.rule, market::numbers_of(row)) && row.last > 0.0) expected.push_back(&row);
            }
            std::stable_sort(expected.begin(), expected.end(), [&](const SymbolRow* a, const SymbolRow* b) {
                return compare_rows(rules, *a, *b) < 0;
            });
            // Cut only after sorting. Cutting first would keep the rows that happen to come early
            // in the walk.
            if (expected.size() > store.max_rows) expected.resize(store.max_rows);
            // Compares addresses, so two rows with equal values in swapped places still count as a
            // difference.
            EXPECT_EQ(listed(store), expected) << "round " << round << " tab " << tab;
        }
    }
}

// The lists order float keys as numbers: a feed text cannot put a chg or a
// gap into the store that is not one, whether spelled as a literal JSON does
// not have or as a number beyond the double range.
TEST(TabRows, FeedTextsCannotPutAKeyThatIsNotANumberIntoTheStore) {
    // Left without its closing brace, so that the loops can append the field under test and then
    // close the object, the array and the message.
    const std::string row = R"({"sym":"AB","last":1.5,"vol":10,"hod":2,"hodc":1,"dvol":15,"tc":3,"vpm":4)";
    for (const std::string field : {"chg", "gap"}) {
        for (const std::string value :
             {"NaN", "nan", "-NaN", "Infinity", "-Infinity", "inf", "1e400", "-1e400", "1.8e308"}) {
            const market::StoreHandle store = market::make_store(50);
            test_support::apply_message(
                *store, R"({"type":"update","symbols":[)" + row + ",\"" + field + "\":" + value + "}]}");
            // The row is refused as a whole; it isn't stored with the field missing. Each value
            // gets a new store, so an earlier one can't affect the result.
            EXPECT_TRUE(store->lock()->rows_by_symbol.empty()) << field << " " << value;
        }
        // The other side of the limit: the lowest finite double is accepted exactly, whereas
        // 1.8e308 above lies just past the largest one.
        const market::StoreHandle store = market::make_store(50);
        test_support::apply_message(*store, R"({"type":"update","symbols":[)" + row + ",\"" + field +
                                                "\":-1.7976931348623157e308}]}");
        // The lock is held in a named variable while the size and the numbers are read, so both
        // come from the same state of the store.
        const auto locked = store->lock();
        ASSERT_EQ(locked->rows_by_symbol.size(), 1u) << field;
        const RowNumbers numbers = locked->rows_by_symbol.numbers().front();
        EXPECT_EQ(field == "chg" ? numbers.chg : numbers.gap, -std::numeric_limits<double>::max()) << field;
    }
}

// Every valid tab index has its rules; only an index past the last tab, which
// key handling never stores, is refused.
TEST(TabRows, EveryTabIndexHasItsRulesAndOnlyThose) {
    MarketStore store;
    store.max_rows = 50;
    store.after_hours = {ah_row({.sym = "LATE", .last = 1.0})};
    put(store, symbol_row({.sym = "DAY", .last = 10.0}));
    store.view.tab = AFTER_HOURS_TAB;
    // On the after-hours tab tab_rows gives an empty list instead of failing, although the store
    // holds a symbol row. Callers get that tab's rows from after_hours_rows or from the window.
    EXPECT_TRUE(tab_rows(store).empty());
    EXPECT_EQ(syms_of(after_hours_rows(store)), std::vector<std::string>{"LATE"});
    const auto window = tab_window(store, 0, 10);
    ASSERT_TRUE(std::holds_alternative<RowWindow<AhRow>>(window));
    EXPECT_EQ(std::get<RowWindow<AhRow>>(window).rows.front()->sym, "LATE");
    // Compares addresses: tab_spec hands out the table's own entry and not a copy of it.
    for (std::size_t tab = 0; tab < TAB_COUNT; ++tab) EXPECT_EQ(&tab_spec(tab), &TAB_SPECS[tab]);
    EXPECT_THROW(tab_spec(TAB_COUNT), std::out_of_range);
    // The index is checked where it is used. Storing a bad one in the view succeeds, and the
    // exception comes from the first call that needs the tab's rules.
    store.view.tab = TAB_COUNT;
    EXPECT_THROW(tab_row_count(store), std::out_of_range);
}

}  // namespace
}  // namespace scanner::views

namespace scanner::views {
namespace {

// The lists as the tab rules define them, built the plain way: every kept row
// in the store's walk order, the whole list sorted stably by compare_rows, then
// cut to max_rows; the after-hours rows filtered in received order.
std::vector<const SymbolRow*> reference_symbol_list(const MarketStore& store, const TabSpec& rules) {
    // Upper-cased once for the whole list, because matches_search takes a query that is already
    // converted.
    const std::string query = to_upper_case(store.view.search_text);
    std::vector<const SymbolRow*> rows;
    for (const SymbolRow& row : store.rows_by_symbol) {
        if (keeps(rules.rule, market::numbers_of(row)) && row.last > 0.0 &&
            matches_search(query, row.sym, row.name))
            rows.push_back(&row);
    }
    std::stable_sort(rows.begin(), rows.end(), [&rules](const SymbolRow* a, const SymbolRow* b) {
        return compare_rows(rules, *a, *b) < 0;
    });
    // resize is called only to shorten: on a list below the limit it would add null pointers.
    if (rows.size() > store.max_rows) rows.resize(store.max_rows);
    return rows;
}

// No price condition, no sorting and no limit apply here; the search alone decides which rows
// stay.
std::vector<const AhRow*> reference_after_hours_list(const MarketStore& store) {
    const std::string query = to_upper_case(store.view.search_text);
    std::vector<const AhRow*> rows;
    for (const AhRow& row : store.after_hours) {
        if (matches_search(query, row.sym, row.name)) rows.push_back(&row);
    }
    return rows;
}

// Checks a window against the full list it was taken from: the row type, the total before slicing,
// the index of the first row after clamping, and the rows themselves by address. The ASSERT macros
// leave just this helper, so the caller goes on with its next check.
template <class Row>
void expect_window_of(const std::vector<const Row*>& list, const TabWindow& window, std::size_t scroll,
                      std::size_t count, const std::string& where) {
    ASSERT_TRUE(std::holds_alternative<RowWindow<Row>>(window)) << where;
    const auto& rows = std::get<RowWindow<Row>>(window);
    ASSERT_EQ(rows.total, list.size()) << where;
    // A scroll past the end falls back to the last row: with three rows and a scroll of 10, first
    // is 2. The empty case is separate because size() - 1 would wrap round to a huge value.
    const std::size_t first = list.empty() ? 0 : std::min(scroll, list.size() - 1);
    EXPECT_EQ(rows.first, first) << where;
    // Compares count with the rows that remain instead of adding it to first, since a count of the
    // largest size_t would overflow the sum. With 10 rows, first 4 and that count, end is 10.
    const std::size_t end = count > list.size() - first ? list.size() : first + count;
    const std::vector<const Row*> expected(list.begin() + static_cast<std::ptrdiff_t>(first),
                                           list.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_EQ(rows.rows, expected) << where;
}

// Compares two summaries taken from the same store. Sizes are asserted before each loop because
// the loop indexes both sides.
void expect_same_summary(const MarketSummary& got, const MarketSummary& expected, const std::string& where) {
    EXPECT_EQ(got.symbol_count, expected.symbol_count) << where;
    EXPECT_EQ(got.gainers, expected.gainers) << where;
    EXPECT_EQ(got.losers, expected.losers) << where;
    EXPECT_EQ(got.unchanged, expected.unchanged) << where;
    EXPECT_EQ(got.hod_break_count, expected.hod_break_count) << where;
    ASSERT_EQ(got.top_sectors.size(), expected.top_sectors.size()) << where;
    for (std::size_t i = 0; i < got.top_sectors.size(); ++i) {
        EXPECT_EQ(got.top_sectors[i].sector, expected.top_sectors[i].sector) << where;
        // Infinite changes of both signs make a sector's average not a number.
        const double average = got.top_sectors[i].average_chg;
        const double expected_average = expected.top_sectors[i].average_chg;
        EXPECT_TRUE(average == expected_average || (std::isnan(average) && std::isnan(expected_average)))
            << where;
    }
    ASSERT_EQ(got.dollar_leaders.size(), expected.dollar_leaders.size()) << where;
    for (std::size_t i = 0; i < got.dollar_leaders.size(); ++i) {
        // Equal addresses show that both summaries name the same row of the store in that place;
        // equal text alone wouldn't prove it refers to the store's own string.
        EXPECT_EQ(got.dollar_leaders[i].sym.data(), expected.dollar_leaders[i].sym.data()) << where;
    }
    ASSERT_EQ(got.top_hod.size(), expected.top_hod.size()) << where;
    for (std::size_t i = 0; i < got.top_hod.size(); ++i) {
        EXPECT_EQ(got.top_hod[i].sym.data(), expected.top_hod[i].sym.data()) << where;
    }
}

// Random stores full of what makes ordering delicate: many equal keys, absent
// and signed-zero floats, infinities, now and then a last or a chg that is not
// a number, unpriced rows, symbols sharing long prefixes, names in mixed case and
// scripts (some folded by message application, some built by hand), long
// names around the searched limit. For every tab, search, scroll and window
// size the window equals the slice of the whole stable sort.
TEST(TabWindow, EqualsTheSliceOfTheWholeStableSort) {
    std::mt19937 random(2024);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Infinities of both signs and 1e308 also stress the averages per sector: adding inf and -inf
    // gives NaN, and two values of 1e308 already overflow to infinity.
    const std::vector<double> floats{0.0, -0.0, 1.5, -1.5, 2.0, -3.0, 0.25, inf, -inf, 1e308};
    // 1e-9 is a valid price because it is above zero; 0.0, -0.0 and -1.0 keep a row out of the
    // symbol tabs.
    const std::vector<double> lasts{10.0, 0.5, 0.0, -0.0, -1.0, 123.0, 1e-9};
    const std::vector<std::string> sym_parts{"A",         "AB",  "ABC",       "PREFIXED",
                                             "PREFIXED.", "abc", "Z\xC3\x89", ""};
    // The accented letter starts at byte 250, the "zzz" at 257 and the run of b at 260. The
    // queries for these three parts therefore have their matches at different depths of a long
    // name.
    const std::string long_name = std::string(250, 'a') + "\xC3\xA9tude zzz" + std::string(50, 'b');
    const std::vector<std::optional<std::string>> names{std::nullopt,
                                                        "Acme corp",
                                                        "Z\xC3\xBCrich Holding",
                                                        "stra\xC3\x9F"
                                                        "e AG",
                                                        "ABC Bank",
                                                        "",
                                                        "x",
                                                        long_name,
                                                        "\xEF\xAC\x81sh co"};
    // These overlap with the symbols and names above in different ways: "AB" occurs in symbols and
    // names, "fi" is found through the ligature's expansion, and "q" occurs in neither, so it
    // gives empty lists.
    const std::vector<std::string> searches{"",           "a",    "AB",  "ss",           "\xC3\x9F",
                                            "z\xC3\xBCr", "corp", "pre", "\xC3\x89TUDE", "ZZZ",
                                            "BBB",        "fi",   "q"};
    // The two long names agree in their first 27 characters, so sectors that differ only near the
    // end must still be counted apart. A missing sector and an empty one are both present.
    const std::vector<std::optional<std::string>> sectors{std::nullopt,
                                                          "Energy",
                                                          "Technology",
                                                          "",
                                                          "Communication Services and Media",
                                                          "Communication Services and Telecom"};
    for (int round = 0; round < 150; ++round) {
        MarketStore store;
        store.max_rows = std::vector<std::size_t>{0, 1, 2, 5, 12, 50, 100000}[random() % 7];
        // One round in five has NaN values. Those rounds are alternately even and odd, so both
        // folded and hand-built rows get them.
        const bool with_nan = round % 5 == 4;
        const int count = static_cast<int>(random() % 160);
        std::vector<SymbolRow> rows;
        for (int i = 0; i < count; ++i) {
            SymbolRow row;
            // Up to 60 numbers behind eight prefixes, so repeated symbols occur within a round and
            // put keeps the later row.
            row.sym = sym_parts[random() % sym_parts.size()] + std::to_string(random() % 60);
            row.name = names[random() % names.size()];
            row.last = lasts[random() % lasts.size()];
            if (with_nan && random() % 10 == 0) row.last = nan;
            row.vol = static_cast<std::int64_t>(random() % 5) - 2;
            row.tc = static_cast<std::int64_t>(random() % 3);
            // The smallest 64-bit integer has no positive counterpart, so a descending order made
            // by negating the key would overflow on it.
            row.vpm = random() % 7 == 0 ? std::numeric_limits<std::int64_t>::min()
                                        : static_cast<std::int64_t>(random() % 4);
            row.hodc = random() % 9 == 0 ? 4'000'000'000u : static_cast<std::uint32_t>(random() % 3);
            if (random() % 4 != 0) row.chg = floats[random() % floats.size()];
            if (random() % 4 != 0) row.gap = floats[random() % floats.size()];
            // A chg that is not a number keeps a row out of the only tabs
            // ordered by chg.
            if (with_nan && random() % 8 == 0) row.chg = nan;
            row.sector = sectors[random() % sectors.size()];
            // Just four values, so the ranking by dollar volume has to settle many ties, and both
            // ways of building the summary must settle them alike.
            row.dvol = static_cast<double>(random() % 4);
            rows.push_back(std::move(row));
        }
        std::vector<AhRow> late;
        // The bound is drawn anew on each pass, so the loop ends at the first draw not above i.
        // Lists are often short and never exceed 29 rows.
        for (int i = 0; i < static_cast<int>(random() % 30); ++i) {
            late.push_back(ah_row({.sym = sym_parts[random() % sym_parts.size()] + std::to_string(i),
                                   .name = names[random() % names.size()],
                                   .last = lasts[random() % lasts.size()],
                                   .search = test_support::SearchForm::Unfilled}));
        }
        // Half the stores come through message application's folding; the
        // rest hold hand-built rows without a search form.
        if (round % 2 == 0) {
            rows = test_support::folded(std::move(rows));
            late = test_support::folded(std::move(late));
        }
        // Comes after the folding, so that the store receives the rows in their final form, with
        // or without the search form.
        for (const SymbolRow& row : rows) put(store, row);
        store.after_hours = late;

        for (std::size_t tab = 0; tab < TAB_COUNT; ++tab) {
            store.view.tab = tab;
            for (int trial = 0; trial < 3; ++trial) {
                // The first trial leaves the search empty, so each tab is also compared without
                // any narrowing in every round.
                store.view.search_text = trial == 0 ? "" : searches[random() % searches.size()];
                // A third of the scrolls range up to 199, past the end of most lists, to exercise
                // the clamping; the others stay near the start, where windows usually hold rows.
                const std::size_t scroll = random() % 3 == 0 ? random() % 200 : random() % 8;
                // Now and then the window is unlimited, which checks the overflow case; otherwise
                // it has 0 to 39 rows, so an empty window is covered as well.
                const std::size_t rows_shown =
                    random() % 6 == 0 ? std::numeric_limits<std::size_t>::max() : random() % 40;
                // Names the round, tab, search, scroll and count in a failure message, which is
                // enough to find the failing combination again under the fixed seed.
                const std::string where = "round " + std::to_string(round) + " tab " + std::to_string(tab) +
                                          " search '" + store.view.search_text + "' scroll " +
                                          std::to_string(scroll) + " count " + std::to_string(rows_shown);
                const TabWindow window = tab_window(store, scroll, rows_shown);
                // A frame's one walk gives the same window and the summary alone gives.
                const FrameLists lists = frame_lists(store, scroll, rows_shown);
                // The summary must not depend on the view: it is compared for every tab, search
                // and scroll with the one computed from the store alone.
                expect_same_summary(lists.summary, summarize_market(store), where);
                if (TAB_SPECS[tab].source == RowSource::AfterHours) {
                    // The after-hours reference holds the other row type, so the two kinds of tab
                    // need separate branches: expect_window_of takes its row type from the list it
                    // is given.
                    const auto list = reference_after_hours_list(store);
                    expect_window_of(list, window, scroll, rows_shown, where);
                    expect_window_of(list, lists.window, scroll, rows_shown, where + " (frame)");
                    EXPECT_EQ(tab_row_count(store), list.size()) << where;
                } else {
                    const auto list = reference_symbol_list(store, TAB_SPECS[tab]);
                    expect_window_of(list, window, scroll, rows_shown, where);
                    expect_window_of(list, lists.window, scroll, rows_shown, where + " (frame)");
                    // The count must equal the length of the whole list after search and limit,
                    // whatever part of it the window shows.
                    EXPECT_EQ(tab_row_count(store), list.size()) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace scanner::views
