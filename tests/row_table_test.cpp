/*
 * Checks a table that keeps full rows, a parallel array of their numbers and a list of sector
 * groups in step while rows are put in, replaced, cleared and swapped. Most tests build the same
 * content a second way, in a plain map or a table filled row by row, and compare. The helper
 * expect_holds does the full comparison, so a test needs only the table and the rows it should
 * hold. Other tests pin limits: how far the sector list may grow, how much memory a replaced text
 * may keep, and what happens when two symbols share a short hash.
 */
#include "market/row_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/rows.hpp"

namespace scanner::market {
namespace {

using test_support::symbol_row;

// Checks the table against the rows it should hold, by symbol: every row is
// found by its symbol, its numbers are its own, and its sector group names its
// sector exactly when it has a sector and a chg.
void expect_holds(const RowTable& table, const std::map<std::string, SymbolRow>& expected) {
    // Equal sizes, together with the lookups in the loop, show that both sides hold the same
    // symbols. The ASSERT checks leave only this helper, so the calling test goes on after a
    // failure.
    ASSERT_EQ(table.size(), expected.size());
    ASSERT_EQ(table.numbers().size(), expected.size());
    std::set<std::uint32_t> groups_in_use;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SymbolRow& held = table.rows()[i];
        const auto wanted = expected.find(held.sym);
        ASSERT_NE(wanted, expected.end()) << held.sym;
        EXPECT_EQ(held, wanted->second);
        // Compares addresses: the index must lead to this very row. A symbol held twice would fail
        // here for one of its two rows.
        EXPECT_EQ(table.find(held.sym), &held);
        // Works on a copy. The group is given out by the table and cannot be derived from the row
        // alone, so it is set aside and reset before the rest is compared with numbers_of().
        RowNumbers numbers = table.numbers()[i];
        const std::uint32_t group = numbers.sector_group;
        numbers.sector_group = NO_SECTOR_GROUP;
        const RowNumbers own = numbers_of(held);
        // Compares bytes, not values, so 0.0 and -0.0 would count as different and any padding in
        // RowNumbers would have to match as well.
        EXPECT_EQ(std::memcmp(&numbers, &own, sizeof numbers), 0) << held.sym;
        if (held.chg && held.sector) {
            // Fatal, because the next line uses the group to look up its text.
            ASSERT_LT(group, table.sector_group_bound());
            EXPECT_EQ(table.sector_text(group), *held.sector);
            groups_in_use.insert(group);
        } else {
            EXPECT_EQ(group, NO_SECTOR_GROUP);
        }
    }
    // One group per sector text.
    std::set<std::string> texts;
    // Two groups with the same text would fall together in this set and leave it smaller than the
    // set of groups.
    for (const std::uint32_t group : groups_in_use) texts.insert(std::string(table.sector_text(group)));
    EXPECT_EQ(texts.size(), groups_in_use.size());
}

TEST(RowTable, FindsRowsBySymbolAndALaterRowReplacesTheEarlierInItsPlace) {
    RowTable table;
    table.insert_or_assign(symbol_row({.sym = "A", .last = 1.0, .chg = 2.0, .sector = "Tech"}));
    table.insert_or_assign(symbol_row({.sym = "B", .last = 2.0, .sector = "Tech"}));
    // The empty symbol is a key like any other and must be found again by at("").
    table.insert_or_assign(symbol_row({.sym = "", .last = 3.0, .chg = -1.0}));
    table.insert_or_assign(symbol_row({.sym = "A", .last = 4.0, .chg = -3.0, .sector = "Energy"}));

    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.rows()[0].sym, "A");
    EXPECT_EQ(table.rows()[0].last, 4.0);
    EXPECT_EQ(table.numbers()[0].last, 4.0);
    EXPECT_EQ(table.numbers()[0].chg, -3.0);
    EXPECT_EQ(table.sector_text(table.numbers()[0].sector_group), "Energy");
    EXPECT_EQ(table.numbers()[1].sector_group, NO_SECTOR_GROUP);  // a sector but no chg
    // The numbers have no way to say "missing" for the change, so it is stored as 0.0, and the row
    // itself keeps the distinction.
    EXPECT_EQ(table.numbers()[1].chg, 0.0);
    EXPECT_EQ(table.at("").last, 3.0);
    EXPECT_EQ(table.find("C"), nullptr);
    EXPECT_FALSE(table.contains("a"));
    EXPECT_THROW((void)table.at("C"), std::out_of_range);

    // The same final rows arrive in another order, and A comes once instead of being replaced.
    // Equality must therefore not depend on row positions or on which group number a sector
    // received.
    RowTable same;
    same.insert_or_assign(symbol_row({.sym = "", .last = 3.0, .chg = -1.0}));
    same.insert_or_assign(symbol_row({.sym = "B", .last = 2.0, .sector = "Tech"}));
    same.insert_or_assign(symbol_row({.sym = "A", .last = 4.0, .chg = -3.0, .sector = "Energy"}));
    EXPECT_TRUE(table == same);  // order does not matter
    same.insert_or_assign(symbol_row({.sym = "B", .last = 2.5, .sector = "Tech"}));
    EXPECT_FALSE(table == same);
}

TEST(RowTable, AFeedThatKeepsRenamingSectorsCannotGrowTheSectorList) {
    RowTable table;
    table.insert_or_assign(symbol_row({.sym = "KEEP", .last = 1.0, .chg = 1.0, .sector = "Steady"}));
    for (int i = 0; i < 10'000; ++i) {
        table.insert_or_assign(
            symbol_row({.sym = "HOP", .last = 1.0, .chg = 1.0, .sector = "Sector " + std::to_string(i)}));
    }
    // Two sectors are in use at any time, "Steady" and the latest of HOP. The bound leaves room
    // for one more, not for the 9,999 names HOP has given up.
    EXPECT_LE(table.sector_group_bound(), 3u);
    EXPECT_EQ(table.sector_text(table.numbers()[1].sector_group), "Sector 9999");
    EXPECT_EQ(table.sector_text(table.numbers()[0].sector_group), "Steady");
}

// A batch gives what one row at a time gives, order included: symbols new to
// the table or already held, each coming once or several times, across the
// batch's inner chunks.
TEST(RowTable, ABatchPutsRowsInAsOneAtATimeDoes) {
    std::vector<SymbolRow> held;
    for (int i = 0; i < 50; ++i)
        held.push_back(
            symbol_row({.sym = "H" + std::to_string(i), .last = 1.0, .chg = 1.0, .sector = "Old"}));
    std::vector<SymbolRow> batch;
    for (int i = 0; i < 400; ++i) {
        // Names repeat every 90 steps, so each symbol comes four or five times. Step 3 gives H21,
        // which is already held, and step 93 gives it again; step 9 gives H63, which is new; step
        // 4 gives N28.
        const std::string sym = (i % 3 == 0 ? "H" : "N") + std::to_string((i * 7) % 90);
        // Odd steps have no change, so a held row such as H21 goes from having a sector group to
        // having none, while even steps move rows to a different sector.
        batch.push_back(symbol_row({.sym = sym,
                                    .last = 2.0 + i,
                                    .chg = i % 2 == 0 ? std::optional<double>(i) : std::nullopt,
                                    .sector = "Sector " + std::to_string(i % 4)}));
    }
    RowTable one_at_a_time;
    RowTable batched;
    for (const SymbolRow& r : held) {
        one_at_a_time.insert_or_assign(r);
        batched.insert_or_assign(r);
    }
    for (const SymbolRow& r : batch) one_at_a_time.insert_or_assign(r);
    batched.insert_or_assign_all(batch);

    ASSERT_EQ(batched.size(), one_at_a_time.size());
    // Compares by position, since a batch must also append new symbols in the order of their first
    // appearance.
    for (std::size_t i = 0; i < batched.size(); ++i) {
        EXPECT_EQ(batched.rows()[i], one_at_a_time.rows()[i]);
        EXPECT_EQ(batched.rows()[i].sym, one_at_a_time.rows()[i].sym);
    }
    std::map<std::string, SymbolRow> expected;
    for (const SymbolRow& r : one_at_a_time) expected.emplace(r.sym, r);
    expect_holds(batched, expected);
}

// A replaced row is copied into the held row's memory, but a long text once
// sent does not keep its memory after shorter ones replace it.
TEST(RowTable, AShortTextGivesBackTheMemoryOfALongOne) {
    RowTable table;
    // The three texts are far longer than any string keeps inside itself, so each of them owns
    // allocated memory that plain assignment of a short text could leave in place.
    SymbolRow long_texts =
        symbol_row({.sym = "A", .last = 1.0, .chg = 1.0, .sector = std::string(10'000, 's')});
    long_texts.name = std::string(10'000, 'n');
    long_texts.search_name.text = std::string(10'000, 'N');
    table.insert_or_assign(long_texts);
    // The replacement goes through the batch call, the path whose reuse of memory is being
    // checked.
    std::vector<SymbolRow> update{symbol_row({.sym = "A", .last = 2.0, .chg = 1.0, .sector = "Tech"})};
    update[0].name = "Acme";
    update[0].search_name.text = "ACME";
    table.insert_or_assign_all(update);

    const SymbolRow& held = table.at("A");
    EXPECT_EQ(held, update[0]);
    // A loose bound, because the capacity of a short string depends on the standard library. It
    // only has to be far below 10,000.
    EXPECT_LT(held.name->capacity(), 100u);
    EXPECT_LT(held.sector->capacity(), 100u);
    EXPECT_LT(held.search_name.text.capacity(), 100u);
}

// Random inserts, replacements, clears and swaps against a plain map of rows.
TEST(RowTable, RandomChangesKeepRowsNumbersAndSectorGroupsInStep) {
    // A fixed seed, and the standard fixes the output of mt19937, so a failing run can be repeated
    // exactly.
    std::mt19937 random(20261217);
    const std::vector<std::string> sectors{"Tech", "Energy", "Health", "Technology and more", ""};
    RowTable table;
    RowTable other;
    std::map<std::string, SymbolRow> expected;
    std::map<std::string, SymbolRow> expected_other;
    for (int step = 0; step < 4000; ++step) {
        // About one step in a hundred clears and one in a hundred swaps; the rest put a row in.
        // Both tables thus fill up between the rare large changes.
        const int action = static_cast<int>(random() % 100);
        if (action == 0) {
            table.clear();
            expected.clear();
        } else if (action == 1) {
            table.swap(other);
            expected.swap(expected_other);
        } else {
            std::optional<double> chg;
            // The cast to int comes before the subtraction, since random() is unsigned and would
            // wrap below zero. The result runs from -10 to 10, with 0 as a real change that
            // differs from none.
            if (random() % 4 != 0) chg = static_cast<double>(static_cast<int>(random() % 21) - 10);
            std::optional<std::string> sector;
            // The list includes an empty text, which is a sector with its own group, unlike a row
            // that has no sector.
            if (random() % 5 != 0) sector = sectors[random() % sectors.size()];
            // Only 60 symbols for thousands of steps, so most puts replace a held row and often
            // change its sector or drop its group.
            SymbolRow next = symbol_row({.sym = "S" + std::to_string(random() % 60),
                                         .last = static_cast<double>(random() % 5),
                                         .chg = chg,
                                         .sector = sector});
            next.hodc = static_cast<std::uint32_t>(random() % 3);
            next.vol = static_cast<std::int64_t>(random() % 1000);
            // The map takes its copy first, because the next line moves from the row.
            expected.insert_or_assign(next.sym, next);
            table.insert_or_assign(std::move(next));
        }
        if (step % 50 == 0) {
            expect_holds(table, expected);
            expect_holds(other, expected_other);
            // Groups in use never outnumber the sector texts there are.
            EXPECT_LE(table.sector_group_bound(), sectors.size());
        }
    }
    // The last check in the loop is at step 3950, so this one covers the 49 steps after it.
    expect_holds(table, expected);
}

// The index keeps a short hash of each symbol, not its text: two symbols
// whose short hashes are equal must still be two rows, each found by its own
// symbol, in single puts and in batches alike.
TEST(RowTable, SymbolsWithEqualShortHashesAreDifferentRows) {
    std::map<std::uint32_t, std::string> seen;
    std::optional<std::pair<std::string, std::string>> pair;
    // With 32-bit hashes a shared value is likely after some tens of thousands of names; two
    // million would give several hundred pairs. The limit only keeps the loop finite.
    for (int i = 0; !pair && i < 2'000'000; ++i) {
        std::string sym = "S" + std::to_string(i);
        // The cast keeps the low 32 bits of the hash, so two names may agree here while their full
        // hashes differ.
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(sym));
        // emplace leaves an existing entry alone, so on a clash `held` points to the earlier
        // symbol. The map stores a copy, which leaves `sym` free to be moved into the pair.
        const auto [held, added] = seen.emplace(hash, sym);
        if (!added) pair.emplace(held->second, std::move(sym));
    }
    ASSERT_TRUE(pair) << "no two symbols share a short hash";
    const auto& [first, second] = *pair;

    RowTable one_at_a_time;
    one_at_a_time.insert_or_assign(symbol_row({.sym = first, .last = 1.0, .chg = 1.0, .sector = "Tech"}));
    one_at_a_time.insert_or_assign(symbol_row({.sym = second, .last = 2.0, .chg = -1.0, .sector = "Energy"}));
    // Replaces the first symbol when both are present. A lookup that trusted the hash alone could
    // overwrite the second row instead.
    one_at_a_time.insert_or_assign(symbol_row({.sym = first, .last = 3.0, .chg = 2.0, .sector = "Tech"}));
    std::map<std::string, SymbolRow> expected{
        {first, symbol_row({.sym = first, .last = 3.0, .chg = 2.0, .sector = "Tech"})},
        {second, symbol_row({.sym = second, .last = 2.0, .chg = -1.0, .sector = "Energy"})}};
    expect_holds(one_at_a_time, expected);

    RowTable batched;
    // The second symbol goes in first this time, so the clash is met in the opposite order and
    // within a single batch. The update that follows must then find the row that came later.
    std::vector<SymbolRow> rows{symbol_row({.sym = second, .last = 2.0, .chg = -1.0, .sector = "Energy"}),
                                symbol_row({.sym = first, .last = 1.0, .chg = 1.0, .sector = "Tech"})};
    batched.insert_or_assign_all(rows);
    std::vector<SymbolRow> update{symbol_row({.sym = first, .last = 3.0, .chg = 2.0, .sector = "Tech"})};
    batched.insert_or_assign_all(update);
    expect_holds(batched, expected);
    // Every stored name has digits after the S, so the bare letter must not be found.
    EXPECT_EQ(batched.find("S"), nullptr);
}

}  // namespace
}  // namespace scanner::market
