/*
 * Checks how key events change the view inside a MarketStore: tab, scroll, search text, boxes,
 * alerts pane and sort orders. A test builds a store, presets parts of store.view by hand, sends
 * events together with a page height in rows, and reads the view back. apply_key answers with a
 * KeyAction, while handle_key answers only whether to quit, so the tests about repainting and
 * suspending need apply_key. The view carries over from one call to the next, so the order of the
 * keys matters: the same letter is a command in normal mode and text after '/'.
 */
#include "ui/keys.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/rows.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {
namespace {

using market::MarketStore;
using tui::KeyCode;
using tui::KeyEvent;

// Leaves the kind and modifiers at their defaults, and the tests rely on a default event acting as
// a press.
KeyEvent key(KeyCode code) { return KeyEvent{.code = code}; }
// Control and Alt are passed as modifiers next to the plain letter, so Ctrl+C is the character 'c'
// with Control set and not the control code 0x03.
KeyEvent chr(char32_t ch, std::uint8_t modifiers = tui::NoModifiers) {
    return KeyEvent{.code = KeyCode::Char, .ch = ch, .modifiers = modifiers};
}
KeyEvent ctrl(char32_t ch) { return chr(ch, tui::Control); }

// A store whose Volume tab shows `rows` rows and whose after-hours list has
// `after_hours` rows.
MarketStore store_with_rows(std::size_t rows, std::size_t max_rows = 1000, std::size_t after_hours = 0) {
    MarketStore store;
    store.max_rows = max_rows;
    // The symbols S0, S1 and so on must differ, because insert_or_assign would replace a row with
    // the same symbol and the store would hold fewer rows than asked for.
    for (std::size_t i = 0; i < rows; ++i) {
        store.rows_by_symbol.insert_or_assign(
            test_support::symbol_row({.sym = "S" + std::to_string(i), .last = 1.0}));
    }
    // These rows go into a list of their own, so a test can give the after-hours tab many rows
    // while the other tabs have none.
    for (std::size_t i = 0; i < after_hours; ++i) {
        store.after_hours.push_back(test_support::ah_row({.sym = "A" + std::to_string(i)}));
    }
    return store;
}

// One scroll run: the keys are sent in order to a store with `rows` rows, starting at
// scroll_before, with page_rows as the height of the table.
struct ScrollCase {
    const char* name;
    std::size_t rows;
    std::size_t page_rows;
    std::size_t scroll_before;
    std::vector<KeyEvent> keys;
    std::size_t scroll_after;
};

class Scrolling : public testing::TestWithParam<ScrollCase> {};

TEST_P(Scrolling, MovesWithinTheBounds) {
    const ScrollCase& c = GetParam();
    MarketStore store = store_with_rows(c.rows);
    store.view.scroll = c.scroll_before;
    // No scroll key may ask to quit, so the answer is checked on each event and not just the final
    // position.
    for (const KeyEvent& event : c.keys) EXPECT_FALSE(handle_key(event, store, c.page_rows));
    EXPECT_EQ(store.view.scroll, c.scroll_after);
}

// Forty presses are more than the 30 rows they are used with, so the end position is set by the
// bound and not by the number of presses.
const std::vector<KeyEvent> FORTY_DOWNS(40, key(KeyCode::Down));

// The furthest scroll is rows minus page, or 0 when the page is the larger: 30 rows and a page of
// 20 give 10. Down and End pull a scroll beyond it back (25 becomes 10), but Up just steps (25
// becomes 24). A page of 0 makes the bound 30 and the page keys move by nothing. The two huge
// cases guard against wrapping: the largest size_t plus a page of 5 would wrap to 4, where
// saturating and then clamping gives 30 - 5 = 25. A held key scrolls on its repeats, while a
// release does nothing, so press, two repeats and a release move 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scrolling,
    testing::Values(
        ScrollCase{"DownStopsAtEndPosition", 30, 20, 0, FORTY_DOWNS, 10},
        ScrollCase{"JStopsAtEndPosition", 30, 20, 0, std::vector<KeyEvent>(40, chr('j')), 10},
        ScrollCase{"PageDownJumpsToEnd", 30, 20, 0, {key(KeyCode::PageDown)}, 10},
        ScrollCase{"FewRowsDownStaysAtZero", 20, 20, 0, {key(KeyCode::Down), chr('j')}, 0},
        ScrollCase{"FewRowsPageDownStaysAtZero", 5, 20, 0, {key(KeyCode::PageDown)}, 0},
        ScrollCase{"DownAfterRowsVanishedComesBack", 30, 20, 25, {key(KeyCode::Down)}, 10},
        ScrollCase{"UpAfterRowsVanishedMovesOne", 30, 20, 25, {key(KeyCode::Up)}, 24},
        ScrollCase{"KMovesUpOne", 30, 20, 5, {chr('k')}, 4},
        ScrollCase{"UpStopsAtZero", 30, 20, 0, {key(KeyCode::Up), chr('k')}, 0},
        ScrollCase{"PageUpStopsAtZero", 30, 20, 7, {key(KeyCode::PageUp)}, 0},
        ScrollCase{"PageUpByPage", 100, 20, 50, {key(KeyCode::PageUp)}, 30},
        ScrollCase{"ZeroPagePageUpUnchanged", 30, 0, 5, {key(KeyCode::PageUp)}, 5},
        ScrollCase{"ZeroPagePageDownUnchanged", 30, 0, 5, {key(KeyCode::PageDown)}, 5},
        ScrollCase{"ZeroPageDownReachesRowCount", 30, 0, 0, FORTY_DOWNS, 30},
        ScrollCase{"TwelveLinePageStopsAt18", 30, 12, 0, FORTY_DOWNS, 18},
        ScrollCase{"TwelveLinePageDownShowsRow13Next", 30, 12, 0, {key(KeyCode::PageDown)}, 12},
        ScrollCase{
            "HugePageSaturates", 30, std::numeric_limits<std::size_t>::max(), 3, {key(KeyCode::PageDown)}, 0},
        ScrollCase{"HugeScrollSaturates",
                   30,
                   5,
                   std::numeric_limits<std::size_t>::max(),
                   {key(KeyCode::PageDown)},
                   25},
        ScrollCase{"RepeatsActReleasesDoNot",
                   30,
                   20,
                   0,
                   {KeyEvent{.code = KeyCode::Char, .ch = 'j', .kind = tui::KeyEventKind::Press},
                    KeyEvent{.code = KeyCode::Char, .ch = 'j', .kind = tui::KeyEventKind::Repeat},
                    KeyEvent{.code = KeyCode::Char, .ch = 'j', .kind = tui::KeyEventKind::Repeat},
                    KeyEvent{.code = KeyCode::Char, .ch = 'j', .kind = tui::KeyEventKind::Release}},
                   3},
        ScrollCase{"HomeGoesToTheFirstPage", 30, 20, 7, {key(KeyCode::Home)}, 0},
        ScrollCase{"SmallGGoesToTheFirstPage", 30, 20, 7, {chr('g')}, 0},
        ScrollCase{"EndGoesToTheLastPage", 30, 20, 0, {key(KeyCode::End)}, 10},
        ScrollCase{"CapitalGGoesToTheLastPage", 30, 20, 3, {chr('G')}, 10},
        ScrollCase{"EndWithFewRowsStaysAtZero", 5, 20, 0, {key(KeyCode::End)}, 0},
        ScrollCase{"EndAfterRowsVanishedComesBack", 30, 20, 25, {key(KeyCode::End)}, 10},
        ScrollCase{"UpperCaseJDoesNothing", 30, 20, 2, {chr('J'), chr('K')}, 2},
        ScrollCase{"ModifiedJStillScrolls", 30, 20, 0, {chr('j', tui::Alt)}, 1},
        ScrollCase{"OtherKeysDoNothing",
                   30,
                   20,
                   2,
                   {key(KeyCode::Left), key(KeyCode::Right), key(KeyCode::Enter), key(KeyCode::Backspace),
                    key(KeyCode::Tab), chr('0'), chr('c'),
                    KeyEvent{.code = KeyCode::Function, .function_number = 5}},
                   2}),
    [](const testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

// The bound counts the rows shown, not the rows stored: 30 rows cut to a limit of 25 on a page of
// 20 stop at 25 - 20 = 5. Using the stored count would give 10 and scroll past the last shown row.
TEST(Keys, RowLimitBoundsScrolling) {
    MarketStore store = store_with_rows(30, 25);
    for (int i = 0; i < 40; ++i) handle_key(key(KeyCode::Down), store, 20);
    EXPECT_EQ(store.view.scroll, 5u);
}

// The limit of 3 would leave nothing to scroll on a page of 20, so reaching 30 - 20 = 10 proves
// that this tab ignores it. The other tabs have no rows here, so the bound can't come from them
// either.
TEST(Keys, AfterHoursTabBoundIsItsMatchingRowsWithoutRowLimit) {
    MarketStore store = store_with_rows(0, 3, 30);
    handle_key(chr('9'), store, 20);
    EXPECT_EQ(store.view.tab, 8u);
    for (int i = 0; i < 40; ++i) handle_key(chr('j'), store, 20);
    EXPECT_EQ(store.view.scroll, 10u);
}

TEST(Keys, DigitsSelectTabsAndResetScrollButKeepTheSearch) {
    MarketStore store = store_with_rows(30);
    store.view.search_text = "S1";
    for (char32_t digit = U'1'; digit <= U'9'; ++digit) {
        // Set again on each pass, since the previous digit has just zeroed it. The first pass
        // presses '1' while tab 0 is already selected, so choosing the current tab again also goes
        // back to the top.
        store.view.scroll = 4;
        EXPECT_FALSE(handle_key(chr(digit), store, 20));
        // Tabs count from 0 while the keys count from 1, so '1' selects tab 0 and '9' selects tab
        // 8.
        EXPECT_EQ(store.view.tab, static_cast<std::size_t>(digit - U'1'));
        EXPECT_EQ(store.view.scroll, 0u);
        EXPECT_EQ(store.view.search_text, "S1");
    }
}

// Alt doesn't stop 'q' from quitting, but 'c' quits only with Control, and the capital 'Q' is a
// different character. The release of 'q' must not quit.
TEST(Keys, QuitKeys) {
    MarketStore store;
    EXPECT_TRUE(handle_key(chr('q'), store, 20));
    EXPECT_TRUE(handle_key(ctrl('c'), store, 20));
    EXPECT_TRUE(handle_key(chr('q', tui::Alt), store, 20));
    EXPECT_FALSE(handle_key(chr('c'), store, 20));
    EXPECT_FALSE(handle_key(chr('Q'), store, 20));
    EXPECT_FALSE(handle_key(KeyEvent{.code = KeyCode::Char, .ch = 'q', .kind = tui::KeyEventKind::Release},
                            store, 20));
}

TEST(Keys, SlashStartsANewSearchAndEscClearsIt) {
    MarketStore store = store_with_rows(30);
    store.view.search_text = "OLD";
    store.view.scroll = 3;
    handle_key(chr('/'), store, 20);
    EXPECT_TRUE(store.view.search_mode);
    EXPECT_EQ(store.view.search_text, "");
    EXPECT_EQ(store.view.scroll, 0u);

    // Leaves search mode by hand while keeping a text, the state that Enter produces, to show that
    // Esc also clears a kept search in normal mode.
    store.view.search_mode = false;
    store.view.search_text = "KEPT";
    store.view.scroll = 3;
    handle_key(key(KeyCode::Esc), store, 20);
    EXPECT_FALSE(store.view.search_mode);
    EXPECT_EQ(store.view.search_text, "");
    EXPECT_EQ(store.view.scroll, 0u);
}

// In search mode the command letters and digits lose their meaning, so a user can type a symbol
// that contains 'q' or '1' without quitting or changing tab.
TEST(Keys, SearchModeTypesEveryCharacterAndNeverQuits) {
    MarketStore store = store_with_rows(30);
    handle_key(chr('/'), store, 20);
    for (const KeyEvent& event : {chr('q'), ctrl('c'), chr('1'), chr('/'), chr('j'), chr('k'), chr('9'),
                                  chr(U'é'), chr(U'\U0001F600'), chr('x', tui::Alt)}) {
        // Typing changes which rows match, so each character must send the table back to the top.
        // The scroll is set to 2 before each one, or only the first reset would be seen.
        store.view.scroll = 2;
        EXPECT_FALSE(handle_key(event, store, 20));
        EXPECT_EQ(store.view.scroll, 0u);
    }
    // The text is stored as UTF-8: U+00E9 becomes the two bytes C3 A9 and U+1F600 the four bytes
    // F0 9F 98 80. Ctrl+C and Alt+x add just their letters, because the modifiers are dropped.
    EXPECT_EQ(store.view.search_text, "qc1/jk9\xC3\xA9\xF0\x9F\x98\x80x");
    EXPECT_EQ(store.view.tab, 0u);
    EXPECT_TRUE(store.view.search_mode);
}

// The last four characters can't be part of a search text: 0x1b and 0x9b are control codes, 0xd800
// is a surrogate and 0x110000 lies one above the last Unicode code point. An ignored key must
// leave the scroll at 2 as well, since the text did not change.
TEST(Keys, SearchModeIgnoresNonCharacterKeysAndInvalidCharacters) {
    MarketStore store = store_with_rows(30);
    handle_key(chr('/'), store, 20);
    handle_key(chr('a'), store, 20);
    store.view.scroll = 2;
    for (const KeyEvent& event :
         {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::PageUp), key(KeyCode::PageDown),
          key(KeyCode::Tab), KeyEvent{.code = KeyCode::Function, .function_number = 1}, chr(0x1b), chr(0x9b),
          chr(0xd800), chr(0x110000)}) {
        handle_key(event, store, 20);
    }
    EXPECT_EQ(store.view.search_text, "a");
    EXPECT_EQ(store.view.scroll, 2u);
}

// Both keys leave search mode and differ in what happens to the text. Enter keeps it as the filter
// for normal mode.
TEST(Keys, EnterKeepsTheTextEscClearsIt) {
    MarketStore store;
    handle_key(chr('/'), store, 20);
    handle_key(chr('a'), store, 20);
    store.view.scroll = 0;
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_FALSE(store.view.search_mode);
    EXPECT_EQ(store.view.search_text, "a");

    // The '/' has already emptied the old text "a", so an immediate Enter is a way to end with no
    // search at all.
    handle_key(chr('/'), store, 20);
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_FALSE(store.view.search_mode);
    EXPECT_EQ(store.view.search_text, "");

    handle_key(chr('/'), store, 20);
    handle_key(chr('b'), store, 20);
    handle_key(key(KeyCode::Esc), store, 20);
    EXPECT_FALSE(store.view.search_mode);
    EXPECT_EQ(store.view.search_text, "");
}

// Ctrl+L is the exception to the rule that search mode types a letter whatever its modifiers: it
// repaints in both modes and leaves text, scroll and mode alone.
TEST(Keys, CtrlLRepaintsInBothModesAndTypesNothing) {
    MarketStore store = store_with_rows(30);
    store.view.scroll = 3;
    EXPECT_EQ(apply_key(ctrl('l'), store, 20), KeyAction::Repaint);
    EXPECT_EQ(store.view.scroll, 3u);
    // handle_key reports false for a repaint, so a caller that sees only its answer doesn't
    // mistake it for quitting.
    EXPECT_FALSE(handle_key(ctrl('l'), store, 20));

    handle_key(chr('/'), store, 20);
    handle_key(chr('a'), store, 20);
    store.view.scroll = 2;
    EXPECT_EQ(apply_key(ctrl('l'), store, 20), KeyAction::Repaint);
    EXPECT_EQ(store.view.search_text, "a");
    EXPECT_EQ(store.view.scroll, 2u);
    EXPECT_TRUE(store.view.search_mode);
    EXPECT_EQ(apply_key(chr('l'), store, 20), KeyAction::None);  // without Control it is typed
    EXPECT_EQ(store.view.search_text, "al");
}

// The action depends on the mode, unlike Ctrl+L. In normal mode plain 'z' does nothing and only
// the one with Control suspends.
TEST(Keys, CtrlZSuspendsInNormalModeAndIsTypedInSearchMode) {
    MarketStore store = store_with_rows(30);
    EXPECT_EQ(apply_key(ctrl('z'), store, 20), KeyAction::Suspend);
    EXPECT_EQ(apply_key(chr('z'), store, 20), KeyAction::None);
    EXPECT_FALSE(handle_key(ctrl('z'), store, 20));

    // In search mode it is a character key like Ctrl+C, as it always was.
    handle_key(chr('/'), store, 20);
    EXPECT_EQ(apply_key(ctrl('z'), store, 20), KeyAction::None);
    EXPECT_EQ(store.view.search_text, "z");
}

// A box over the table: its key opens it, and the next key only closes it.
struct BoxKey {
    char32_t opens;
    // A pointer to the box's flag in ViewState, so one loop body can check either box through
    // store.view.*shown.
    bool market::ViewState::*shown;
};

TEST(Keys, BoxKeysShowTheirBoxAndTheNextKeyOnlyClosesIt) {
    for (const BoxKey box :
         {BoxKey{'?', &market::ViewState::help_shown}, BoxKey{'i', &market::ViewState::connection_shown}}) {
        // These keys would otherwise quit, suspend, repaint, change the tab, scroll, start or
        // clear a search, or open a box. With a box open they must do none of that.
        for (const KeyEvent& next : {chr('q'), ctrl('c'), ctrl('z'), ctrl('l'), chr('2'), chr('j'), chr('/'),
                                     key(KeyCode::Esc), key(KeyCode::Down), chr('?'), chr('i'), chr('x')}) {
            // A new store for each of the 24 pairs of box and key, so nothing left by one pair can
            // hide a failure in the next.
            MarketStore store = store_with_rows(30);
            // A text that is not empty makes it visible if '/' or Esc reached the search instead
            // of just closing the box.
            store.view.search_text = "S";
            EXPECT_EQ(apply_key(chr(box.opens), store, 20), KeyAction::None);
            EXPECT_TRUE(store.view.*box.shown);
            // A release does not count as the next key.
            apply_key(KeyEvent{.code = KeyCode::Char, .ch = box.opens, .kind = tui::KeyEventKind::Release},
                      store, 20);
            EXPECT_TRUE(store.view.*box.shown);

            EXPECT_EQ(apply_key(next, store, 20), KeyAction::None);
            // Both flags are checked, because pressing 'i' over the '?' box, or the reverse, must
            // close the open box and not swap it for the other one.
            EXPECT_FALSE(store.view.help_shown);
            EXPECT_FALSE(store.view.connection_shown);
            EXPECT_EQ(store.view.tab, 0u);
            EXPECT_EQ(store.view.scroll, 0u);
            EXPECT_EQ(store.view.search_text, "S");
            EXPECT_FALSE(store.view.search_mode);
        }
    }
}

// The keys that open boxes are ordinary characters while searching, so they are added to the text
// and both flags stay false.
TEST(Keys, QuestionMarkIsTypedInSearchMode) {
    MarketStore store;
    handle_key(chr('/'), store, 20);
    EXPECT_EQ(apply_key(chr('?'), store, 20), KeyAction::None);
    EXPECT_FALSE(store.view.help_shown);
    EXPECT_EQ(store.view.search_text, "?");
    EXPECT_EQ(apply_key(chr('i'), store, 20), KeyAction::None);
    EXPECT_FALSE(store.view.connection_shown);
    EXPECT_EQ(store.view.search_text, "?i");
}

TEST(Keys, ATogglesTheAlertsPaneAndBTheBellInNormalModeOnly) {
    MarketStore store = store_with_rows(30);
    EXPECT_EQ(apply_key(chr('a'), store, 20), KeyAction::None);
    EXPECT_TRUE(store.view.choices.alerts_shown);
    // The two choices are independent: showing the pane does not turn the bell on.
    EXPECT_FALSE(store.view.choices.bell_on);
    EXPECT_EQ(apply_key(chr('b'), store, 20), KeyAction::None);
    EXPECT_TRUE(store.view.choices.bell_on);
    handle_key(chr('a'), store, 20);
    handle_key(chr('b'), store, 20);
    EXPECT_FALSE(store.view.choices.alerts_shown);
    EXPECT_FALSE(store.view.choices.bell_on);
    EXPECT_EQ(store.view.scroll, 0u);

    handle_key(chr('/'), store, 20);
    for (const char32_t ch : {U'a', U'b', U's', U'S'}) handle_key(chr(ch), store, 20);
    EXPECT_EQ(store.view.search_text, "absS");
    // Both switches were toggled back above, so the choices equal the defaults again unless one of
    // the four typed letters acted as a command.
    EXPECT_EQ(store.view.choices, market::ViewChoices{});
}

// With the pane shown the table keeps fewer rows: the page is what it keeps.
TEST(Keys, WithThePaneShownAPageIsTheRowsBesideIt) {
    // With 7 rows visible beside the pane the bound becomes 100 - 7 = 93, and not the 100 - 12 =
    // 88 of the full height.
    MarketStore store = store_with_rows(100);
    handle_key(chr('a'), store, 12);  // a 24-line terminal: 12 rows, 7 beside the pane
    handle_key(key(KeyCode::PageDown), store, 12);
    EXPECT_EQ(store.view.scroll, 7u);
    for (int i = 0; i < 200; ++i) handle_key(key(KeyCode::Down), store, 12);
    EXPECT_EQ(store.view.scroll, 93u);  // the last row on the table's bottom line
    // PageUp steps by the same 7 rows: 93 - 7 = 86. A step of the full 12 would give 81 and skip
    // five rows that were never on the page.
    handle_key(key(KeyCode::PageUp), store, 12);
    EXPECT_EQ(store.view.scroll, 86u);
}

// An order is a column position and a reversed flag, where position 0 stands for the tab's own
// order. 's' goes to the next position and drops the reversal, and 'S' flips the flag in place.
TEST(Keys, SMovesTheTabsOrderThroughItsColumnsAndSReversesIt) {
    MarketStore store = store_with_rows(30);
    store.view.scroll = 4;
    handle_key(chr('s'), store, 20);
    EXPECT_EQ(store.view.choices.orders[0], (market::TabOrder{1, false}));
    EXPECT_EQ(store.view.scroll, 4u);  // the table keeps its place
    handle_key(chr('S'), store, 20);
    EXPECT_EQ(store.view.choices.orders[0], (market::TabOrder{1, true}));
    handle_key(chr('s'), store, 20);  // the next column starts in its own direction
    EXPECT_EQ(store.view.choices.orders[0], (market::TabOrder{2, false}));
    // Eight presses lead from position 2 to 10, the last column of this tab; the ninth wraps round
    // to 0.
    for (int i = 0; i < 8; ++i) handle_key(chr('s'), store, 20);
    EXPECT_EQ(store.view.choices.orders[0], (market::TabOrder{10, false}));
    handle_key(chr('s'), store, 20);
    EXPECT_EQ(store.view.choices.orders[0], market::TabOrder{});  // back to the tab's own

    // Each tab keeps its own choice.
    handle_key(chr('s'), store, 20);
    handle_key(chr('9'), store, 20);
    // Reversing works at position 0 too, so the tab's own order can be turned round without
    // choosing a column.
    handle_key(chr('S'), store, 20);
    EXPECT_EQ(store.view.choices.orders[8], (market::TabOrder{0, true}));
    handle_key(chr('1'), store, 20);
    EXPECT_EQ(store.view.choices.orders[0], (market::TabOrder{1, false}));
    // Tabs 0 and 8 were changed above, so the loop covers just the seven between them, which must
    // still hold the default.
    for (std::size_t tab = 1; tab < 8; ++tab) EXPECT_EQ(store.view.choices.orders[tab], market::TabOrder{});
}

// The symbol named is the first row the table shows: where scrolling or a
// kept search has put it.
TEST(Keys, EnterShowsTheFirstVisibleRowAndTheNextKeyOnlyClosesIt) {
    MarketStore store = store_with_rows(0);
    // The different volumes fix the order on the first tab, largest first, so a scroll of 0, 1 or
    // 2 names BIG, MID or LOW.
    for (const auto& [sym, vol] : {std::pair{"BIG", 300}, {"MID", 200}, {"LOW", 100}}) {
        store.rows_by_symbol.insert_or_assign(
            test_support::symbol_row({.sym = sym, .last = 1.0, .vol = vol}));
    }
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_EQ(store.view.choices.row_box_sym, "BIG");
    for (const KeyEvent& next : {chr('q'), ctrl('c'), chr('j'), chr('2'), key(KeyCode::Enter), chr('a')}) {
        // Opened by hand, because the key before it has closed the box. Enter is in the list too:
        // it must close the box and not open it again for the same row.
        store.view.choices.row_box_sym = "BIG";
        EXPECT_EQ(apply_key(next, store, 20), KeyAction::None);
        EXPECT_FALSE(store.view.choices.row_box_sym);
        EXPECT_EQ(store.view.tab, 0u);
        EXPECT_EQ(store.view.scroll, 0u);
        EXPECT_FALSE(store.view.choices.alerts_shown);
    }
    // One row down in volume order is MID. The row is picked by scroll position, as there is no
    // separate cursor in these checks.
    store.view.scroll = 1;
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_EQ(store.view.choices.row_box_sym, "MID");
    // Closes the box first, since the next Enter would otherwise only close it and name no row.
    handle_key(chr('x'), store, 20);
    store.view.scroll = 0;
    store.view.search_text = "LO";
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_EQ(store.view.choices.row_box_sym, "LOW");
    handle_key(chr('x'), store, 20);
    store.view.search_text.clear();
    handle_key(chr('s'), store, 20);  // by Sym: BIG, LOW, MID
    // The third row is MID by symbol but LOW by volume, so this tells whether the box follows the
    // chosen order.
    store.view.scroll = 2;
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_EQ(store.view.choices.row_box_sym, "MID");
    handle_key(chr('x'), store, 20);

    store.view.search_text = "NOTHING";  // an empty tab: no box
    handle_key(key(KeyCode::Enter), store, 20);
    EXPECT_FALSE(store.view.choices.row_box_sym);
}

struct BackspaceCase {
    const char* name;
    std::string before;
    std::string after;
};

// Gives the backspace cases a suite name of their own; the fixture needs no set-up.
class Backspace : public testing::TestWithParam<BackspaceCase> {};

TEST_P(Backspace, RemovesOneCodePointAndResetsScroll) {
    MarketStore store = store_with_rows(30);
    // Set directly instead of through '/', because '/' would empty the text that the case is about
    // to supply.
    store.view.search_mode = true;
    store.view.search_text = GetParam().before;
    store.view.scroll = 4;
    EXPECT_FALSE(handle_key(key(KeyCode::Backspace), store, 20));
    EXPECT_EQ(store.view.search_text, GetParam().after);
    // The scroll is reset even when the text was already empty, as the Empty case expects the same
    // 0.
    EXPECT_EQ(store.view.scroll, 0u);
    EXPECT_TRUE(store.view.search_mode);
}

// One press removes one code point, not one byte and not one visible character. The two bytes C3
// A9 go together, as half of them would be invalid UTF-8, but an 'e' followed by the combining
// accent CC 81 loses only the accent and needs a second press.
INSTANTIATE_TEST_SUITE_P(Cases, Backspace,
                         testing::Values(BackspaceCase{"Empty", "", ""}, BackspaceCase{"Ascii", "ab", "a"},
                                         BackspaceCase{"PrecomposedAccentWhole", "a\xC3\xA9", "a"},
                                         BackspaceCase{"CombiningAccentOnly", "e\xCC\x81", "e"},
                                         BackspaceCase{"ThreeByte", "x\xE2\x82\xAC", "x"},
                                         BackspaceCase{"FourByte", "\xF0\x9F\x98\x80", ""}),
                         [](const testing::TestParamInfo<BackspaceCase>& info) {
                             // gtest puts this into the test's name, so names must be unique
                             // within the suite and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace scanner::ui
