#include "market/search_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "market/store.hpp"
#include "support/apply_text.hpp"
#include "text/utf8.hpp"
#include "views/tabs.hpp"

namespace scanner::market {
namespace {

using test_support::apply_message;

TEST(SearchedPart, KeepsNamesUpToTheLimitWhole) {
    EXPECT_EQ(searched_part(""), "");
    EXPECT_EQ(searched_part("Acme"), "Acme");
    const std::string at_limit(SEARCH_NAME_BYTES, 'n');
    EXPECT_EQ(searched_part(at_limit), at_limit);
    EXPECT_EQ(searched_part(at_limit + "tail"), at_limit);
}

// The cut never splits a character: a two-, three- or four-byte character
// that would straddle the limit is left out whole.
TEST(SearchedPart, CutsBeforeACharacterThatWouldBeSplit) {
    for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (std::size_t inside = 1; inside < character.size(); ++inside) {
            const std::string name = std::string(SEARCH_NAME_BYTES - inside, 'a') + character + "zzz";
            EXPECT_EQ(searched_part(name), std::string(SEARCH_NAME_BYTES - inside, 'a')) << character.size();
        }
        const std::string fits = std::string(SEARCH_NAME_BYTES - character.size(), 'a') + character;
        EXPECT_EQ(searched_part(fits + "zzz"), fits);
    }
}

TEST(SearchForm, IsTheUpperCaseOfTheSearchedPart) {
    EXPECT_EQ(search_form("stra\xC3\x9F"
                          "e ag"),
              "STRASSE AG");
    EXPECT_EQ(search_form(std::string(300, 'q')), std::string(SEARCH_NAME_BYTES, 'Q'));
}

// One converter serves a feed for its whole life: past the memo's limit it
// starts a new memo and still maps every character.
TEST(UpperCaser, MapsRightPastItsMemoLimit) {
    UpperCaser upper;
    std::string many;
    for (char32_t ch = 0x4E00; ch < 0x4E00 + UpperCaser::MEMO_LIMIT + 100; ++ch) text::append_utf8(many, ch);
    EXPECT_EQ(upper.convert(many), many);  // CJK ideographs have no case
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(upper.convert("stra\xC3\x9F"
                                "e caf\xC3\xA9"),
                  "STRASSE CAF\xC3\x89");
        EXPECT_EQ(upper.convert(many), many);
    }
}

TEST(FoldSearchNames, FillsEveryRowOfEveryKindOfMessage) {
    SymbolRow named;
    named.sym = "A";
    named.name = "Z\xC3\xBCrich AG";
    SymbolRow unnamed;
    unnamed.sym = "B";
    unnamed.search_name.text = "stale";
    WsMessage update = Update{{named, unnamed}};
    fold_search_names(update);
    const auto& rows = std::get<Update>(update).symbols;
    EXPECT_EQ(rows[0].search_name.text, "Z\xC3\x9CRICH AG");
    EXPECT_EQ(rows[1].search_name.text, "");

    AhRow late;
    late.sym = "L";
    late.name = "caf\xC3\xA9";
    WsMessage list = AfterHoursGainers{{late}};
    fold_search_names(list);
    EXPECT_EQ(std::get<AfterHoursGainers>(list).symbols[0].search_name.text, "CAF\xC3\x89");

    WsMessage ping = Ping{};
    fold_search_names(ping);  // nothing to fold
}

// Message application folds each row's name once, before the lock; a search
// then finds a query in the name's first SEARCH_NAME_BYTES bytes and no later.
TEST(FoldSearchNames, ApplyingAMessageFoldsItsNamesForTheSearch) {
    const auto store = make_store(50);
    const std::string long_name = std::string(SEARCH_NAME_BYTES - 5, 'a') + "early" + "late";
    apply_message(*store, R"({"type":"snapshot","symbols":[{"sym":"LONG","name":")" + long_name +
                              R"(","last":1.0,"vol":1,"hod":1.0,"hodc":0,"dvol":1.0,"tc":0,"vpm":0}]})");
    apply_message(*store, R"({"type":"afterhours","symbols":[{"sym":"AH","name":"x\u00df","last":1.0,)"
                          R"("prev":1.0,"chg":0.0,"vol":1,"dvol":1.0}]})");
    StoreLock locked = store->lock();
    ASSERT_EQ(locked->rows_by_symbol.size(), 1u);
    EXPECT_EQ(locked->rows_by_symbol.at("LONG").search_name.text, to_upper_case(searched_part(long_name)));
    ASSERT_EQ(locked->after_hours.size(), 1u);
    EXPECT_EQ(locked->after_hours[0].search_name.text, "XSS");

    for (const auto& [search, shown] : std::vector<std::pair<std::string, std::size_t>>{
             {"EARLY", 1}, {"early", 1}, {"late", 0}, {"aaaa", 1}}) {
        locked->view.search_text = search;
        EXPECT_EQ(views::tab_row_count(*locked), shown) << search;
    }
}

}  // namespace
}  // namespace scanner::market
