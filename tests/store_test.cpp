/*
 * Checks how message texts change the shared store. Rows built by row and ah_row are turned into
 * JSON, passed to apply_message or a longer-lived MessageApplier, and read back through state_of
 * or directly under the store lock. A snapshot replaces the whole row table, an update replaces or
 * adds whole rows, and an after-hours message replaces only its own list, while a rejected text
 * changes nothing. The threaded tests add that a reader holding the lock sees a message applied
 * completely or not at all.
 */
#include "market/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/apply_text.hpp"
#include "support/market_fixture.hpp"
#include "support/rows.hpp"

namespace scanner::market {
namespace {

using test_support::apply_message;

// Rows with plausible numbers around the few that each test cares about.
SymbolRow row(std::string sym, double last, std::optional<double> chg = std::nullopt) {
    // The remaining figures are fixed or derived from last, so two calls with the same arguments
    // give equal rows and a test can rebuild its expected row instead of keeping the one it sent.
    // For last = 2.0, hod is 2.0 and dvol is 200.
    return test_support::symbol_row(
        {.sym = std::move(sym), .last = last, .chg = chg, .vol = 100, .hod = last, .dvol = last * 100});
}

AhRow ah_row(std::string sym, double chg) {
    return test_support::ah_row(
        {.sym = std::move(sym), .last = 2.0, .prev = 1.0, .chg = chg, .vol = 10, .dvol = 20.0});
}

// These three wrap rows in the JSON text of one message kind, so the tests go through decoding as
// well as applying.
std::string snapshot(const std::vector<SymbolRow>& rows) { return fixture::message_json("snapshot", rows); }
std::string update(const std::vector<SymbolRow>& rows) { return fixture::message_json("update", rows); }
std::string after_hours(const std::vector<AhRow>& rows) { return fixture::message_json("afterhours", rows); }

// Everything the store holds, in a comparable form.
struct StoreState {
    // Sorted by symbol, so comparing two states does not depend on the order in which the store's
    // own table is walked.
    std::map<std::string, SymbolRow> rows;
    // Kept as a list because its order is part of what the tests compare.
    std::vector<AhRow> after_hours;
    bool connected;
    std::size_t max_rows;
    std::size_t tab;
    std::size_t scroll;
    std::string search_text;
    bool search_mode;
    // Compares all members, so a field added here is covered by the comparisons at once, provided
    // state_of fills it too.
    bool operator==(const StoreState&) const = default;
};

// Copies the store under one lock, so the fields all belong to the same moment. The lock is
// released on return; a caller that holds it in a scope of its own must leave that scope first.
StoreState state_of(SharedStore& store) {
    StoreLock locked = store.lock();
    // The initializers are positional: they must stay in the order in which StoreState declares
    // its members. The row map starts empty and is filled by the loop below.
    StoreState state{{},
                     locked->after_hours,
                     locked->connected,
                     locked->max_rows,
                     locked->view.tab,
                     locked->view.scroll,
                     locked->view.search_text,
                     locked->view.search_mode};
    for (const SymbolRow& value : locked->rows_by_symbol) {
        // A lookup must lead to the very element being walked, not just to an equal one. This
        // catches an index that points to the wrong slot, and a symbol stored twice, since find
        // can return only one of the two addresses.
        EXPECT_EQ(locked->rows_by_symbol.find(value.sym), &value);
        state.rows.emplace(value.sym, value);
    }
    return state;
}

std::map<std::string, SymbolRow> rows_by_sym(const std::vector<SymbolRow>& rows) {
    std::map<std::string, SymbolRow> out;
    // A repeated symbol keeps its last row, the same rule the store is expected to follow.
    for (const SymbolRow& r : rows) out.insert_or_assign(r.sym, r);
    return out;
}

TEST(ApplyMessage, NewStoreStartsEmpty) {
    const StoreHandle store = make_store(25);
    const StoreState state = state_of(*store);
    EXPECT_TRUE(state.rows.empty());
    EXPECT_TRUE(state.after_hours.empty());
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.max_rows, 25u);
    EXPECT_EQ(state.tab, 0u);
    EXPECT_EQ(state.scroll, 0u);
    EXPECT_EQ(state.search_text, "");
    EXPECT_FALSE(state.search_mode);
}

TEST(ApplyMessage, SnapshotReplacesEveryRowAndLeavesAfterHours) {
    const StoreHandle store = make_store(10);
    apply_message(*store, after_hours({ah_row("AH", 5.0)}));
    apply_message(*store, snapshot({row("AAA", 1.0), row("BBB", 2.0)}));
    EXPECT_EQ(state_of(*store).rows, rows_by_sym({row("AAA", 1.0), row("BBB", 2.0)}));

    apply_message(*store, snapshot({row("CCC", 3.0, 1.5)}));
    const StoreState state = state_of(*store);
    EXPECT_EQ(state.rows, rows_by_sym({row("CCC", 3.0, 1.5)}));
    EXPECT_EQ(state.after_hours, std::vector<AhRow>{ah_row("AH", 5.0)});

    // A snapshot without rows is still a valid message: it clears the table and does not count as
    // a text to ignore.
    apply_message(*store, snapshot({}));
    EXPECT_TRUE(state_of(*store).rows.empty());
    EXPECT_EQ(state_of(*store).after_hours, std::vector<AhRow>{ah_row("AH", 5.0)});
}

TEST(ApplyMessage, UpdateInsertsAndReplacesWholeRows) {
    const StoreHandle store = make_store(10);
    // The first AAA row comes from the fixture and not from row, so the replacement is tested
    // against a generated row and not one with the same bare set of members.
    SymbolRow full = fixture::make_symbol_rows(1).front();
    full.sym = "AAA";
    apply_message(*store, snapshot({full, row("BBB", 2.0, 4.0)}));

    // The new AAA row omits every optional member: nothing is merged from the old one.
    apply_message(*store, update({row("AAA", 9.0), row("NEW", 4.0, -1.0)}));
    const StoreState state = state_of(*store);
    EXPECT_EQ(state.rows, rows_by_sym({row("AAA", 9.0), row("BBB", 2.0, 4.0), row("NEW", 4.0, -1.0)}));
    EXPECT_FALSE(state.rows.at("AAA").chg.has_value());
    EXPECT_FALSE(state.rows.at("AAA").name.has_value());
    EXPECT_FALSE(state.rows.at("AAA").sector.has_value());
}

TEST(ApplyMessage, LaterDuplicateInOneMessageWins) {
    const StoreHandle store = make_store(10);
    // The first DUP row has a chg and the second has none. The expected row has none either, so
    // the later row replaces the earlier one completely instead of filling in its gaps.
    apply_message(*store, snapshot({row("DUP", 1.0, 1.0), row("ONE", 5.0), row("DUP", 2.0)}));
    EXPECT_EQ(state_of(*store).rows, rows_by_sym({row("ONE", 5.0), row("DUP", 2.0)}));

    apply_message(*store, update({row("ONE", 6.0), row("ONE", 7.0, 3.0)}));
    EXPECT_EQ(state_of(*store).rows.at("ONE"), row("ONE", 7.0, 3.0));
}

TEST(ApplyMessage, AfterHoursReplacesListInOrderAndLeavesRows) {
    const StoreHandle store = make_store(10);
    apply_message(*store, snapshot({row("AAA", 1.0)}));
    apply_message(*store, after_hours({ah_row("X", 1.0), ah_row("Y", 2.0)}));
    // X comes back with a new figure and Y is missing. The expected list is exactly Z then X, so
    // entries are neither merged by symbol nor kept from the message before.
    apply_message(*store, after_hours({ah_row("Z", 9.0), ah_row("X", 3.0)}));
    StoreState state = state_of(*store);
    EXPECT_EQ(state.after_hours, (std::vector<AhRow>{ah_row("Z", 9.0), ah_row("X", 3.0)}));
    EXPECT_EQ(state.rows, rows_by_sym({row("AAA", 1.0)}));

    apply_message(*store, after_hours({}));
    state = state_of(*store);
    EXPECT_TRUE(state.after_hours.empty());
    EXPECT_EQ(state.rows, rows_by_sym({row("AAA", 1.0)}));
}

TEST(ApplyMessage, EmptySymbolIsAnOrdinaryKey) {
    const StoreHandle store = make_store(10);
    apply_message(*store, snapshot({row("", 1.0), row("A", 2.0)}));
    // The update has to hit the row already stored under this key, so the size stays 2 and only
    // last changes from 1.0 to 3.0.
    apply_message(*store, update({row("", 3.0)}));
    StoreLock locked = store->lock();
    EXPECT_EQ(locked->rows_by_symbol.size(), 2u);
    ASSERT_TRUE(locked->rows_by_symbol.contains(""));
    EXPECT_EQ(locked->rows_by_symbol.at("").last, 3.0);
}

TEST(ApplyMessage, SymbolKeysAreCaseSensitive) {
    const StoreHandle store = make_store(10);
    apply_message(*store, snapshot({row("abc", 1.0), row("ABC", 2.0)}));
    EXPECT_EQ(state_of(*store).rows.size(), 2u);
}

// An update whose last row has a whole number with a fraction in an integer
// field: the row before it must not be applied either.
std::string update_with_bad_last_row() {
    // The AAA row is sound and differs from the one the store holds in IgnoredTextTest (last 50.0
    // against 1.0), so applying rows one at a time before the whole text is checked would show up
    // as a change.
    std::string text = update({row("AAA", 50.0), row("NEW", 1.0)});
    // The search runs from the end to hit the last row, and 9 is the length of the text it looks
    // for. This relies on row setting vol to 100; if the text were not found, replace would throw
    // std::out_of_range instead of leaving a valid message behind.
    text.replace(text.rfind("\"vol\":100"), 9, "\"vol\":12.0");
    return text;
}

// Texts that must leave every field of the store exactly as it was.
class IgnoredTextTest : public testing::TestWithParam<std::string> {};

// Fills the rows, the after-hours list, the connection flag and the view with values that differ
// from a new store's, so a text that resets any of them is noticed as well as one that writes new
// data.
TEST_P(IgnoredTextTest, LeavesEveryFieldAsItWas) {
    const StoreHandle store = make_store(42);
    apply_message(*store, snapshot({row("AAA", 1.0, 2.0), row("BBB", 3.0)}));
    apply_message(*store, after_hours({ah_row("AH", 4.0)}));
    set_connected(*store, true);
    {
        // The inner scope ends this lock before state_of takes its own.
        StoreLock locked = store->lock();
        locked->view.tab = 3;
        locked->view.scroll = 7;
        locked->view.search_text = "aa";
        locked->view.search_mode = true;
    }
    const StoreState before = state_of(*store);
    apply_message(*store, GetParam());
    EXPECT_EQ(state_of(*store), before);
}

// Apart from the pings, the texts fail in different ways: no JSON at all, a missing symbols
// member, a type in the wrong case, text after the closing brace, a bad number in the last row, a
// repeated key, and an after-hours row without chg.
INSTANTIATE_TEST_SUITE_P(
    Texts, IgnoredTextTest,
    testing::Values(R"({"type":"ping"})", R"({"type":"ping","symbols":[{"sym":"AAA"}]})", "", "not json",
                    R"({"type":"snapshot"})", R"({"type":"Snapshot","symbols":[]})",
                    R"({"type":"snapshot","symbols":[]} trailing)", update_with_bad_last_row(),
                    // A snapshot whose only fault is a repeated field would otherwise empty the store.
                    R"({"type":"snapshot","symbols":[{"sym":"Q","sym":"Q","last":1,"vol":1,"hod":1,)"
                    R"("hodc":1,"dvol":1,"tc":1,"vpm":1}]})",
                    R"({"type":"afterhours","symbols":[{"sym":"Z","last":1,"prev":1,"vol":1,"dvol":1}]})"));

TEST(ApplyMessage, PingAndUndecodableTextsTakeNoLock) {
    const StoreHandle store = make_store(10);
    // Declared before the future, so it would be destroyed after it. Leaving the test early with
    // the lock held could therefore hang: the future's destructor waits for a task that may itself
    // be waiting for this lock.
    StoreLock held = store->lock();
    // The async policy forces a second thread. A deferred task would not start during wait_for,
    // and the test would fail without having tried anything.
    auto pending = std::async(std::launch::async, [&store] {
        apply_message(*store, R"({"type":"ping"})");
        apply_message(*store, R"({"type":"update","symbols":[5]})");
        apply_message(*store, "{");
    });
    // The result is stored and checked only after the lock is released. The ten seconds only limit
    // how long a failing run takes, as a passing one ends as soon as the three calls return.
    const bool finished = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        // Release before failing so a blocked call can finish and the future's destructor returns.
        StoreLock released = std::move(held);
    }
    EXPECT_TRUE(finished);
}

TEST(MessageApplier, RefreshOfTheSameUniverseReusesTablesAndASmallerUniverseLetsThemGo) {
    const StoreHandle store = make_store(10);
    MessageApplier applier(*store);
    const auto universe = fixture::make_symbol_rows(2000, 1);
    applier.apply(snapshot(universe));
    // The temporary lock lasts until the end of this statement, so it is gone before the next
    // apply needs it.
    const std::size_t capacity = store->lock()->rows_by_symbol.capacity();
    ASSERT_GT(capacity, 0u);

    // The replaced table is kept, emptied, and the next refresh moves into it.
    applier.apply(snapshot(fixture::make_symbol_rows(2000, 2)));
    EXPECT_EQ(store->lock()->rows_by_symbol.capacity(), capacity);
    EXPECT_EQ(applier.staging().capacity(), capacity);
    EXPECT_TRUE(applier.staging().empty());
    // The third refresh moves into the table that the first one filled, so by now both tables have
    // been reused and neither has grown.
    applier.apply(snapshot(universe));
    EXPECT_EQ(store->lock()->rows_by_symbol.capacity(), capacity);
    EXPECT_EQ(applier.staging().capacity(), capacity);

    // A smaller universe: no table bigger than the store's own is kept.
    applier.apply(snapshot({row("ONLY", 1.0)}));
    EXPECT_EQ(store->lock()->rows_by_symbol.size(), 1u);
    const std::size_t small = store->lock()->rows_by_symbol.capacity();
    EXPECT_LT(small, capacity);
    EXPECT_LE(applier.staging().capacity(), small);

    // Going back to the large universe shows that letting the big tables go loses no rows when
    // they have to grow again.
    applier.apply(snapshot(universe));
    EXPECT_EQ(state_of(*store).rows, rows_by_sym(universe));
}

TEST(MessageApplier, AnUpdateOfManyRowsIsStagedAndMergesLikeASmallOne) {
    const StoreHandle store = make_store(10);
    MessageApplier applier(*store);
    applier.apply(after_hours({ah_row("AH", 5.0)}));
    const auto before = fixture::make_symbol_rows(3000, 1);
    applier.apply(snapshot(before));

    // The store's 3,000 symbols again with other figures, 7,000 new ones, and
    // one of them once more at the end: the later row wins.
    auto big = fixture::make_symbol_rows(STAGED_UPDATE_MIN_ROWS, 2);
    // The message now holds one row more than STAGED_UPDATE_MIN_ROWS but no new symbol, so the
    // table still ends at STAGED_UPDATE_MIN_ROWS rows. The repeated symbol is also among those
    // already stored, which tests replacement and duplicate order together.
    big.push_back(row(big[5].sym, 1.25, 2.5));

    // A reader under the lock sees the store before the update or after it,
    // never part-way.
    std::atomic<bool> applying = true;
    // A plain integer is enough: only the reader thread writes it, and the test reads it after
    // join.
    std::size_t torn = 0;
    std::thread reader([&] {
        while (applying) {
            // Taken anew on each pass and released at its end, which gives the update a chance to
            // get the lock between two looks.
            const StoreLock locked = store->lock();
            const std::size_t size = locked->rows_by_symbol.size();
            // The only sizes allowed are 3,000 before the update and STAGED_UPDATE_MIN_ROWS after
            // it. Anything else means rows were being added while the lock was free.
            if (size != before.size() && size != STAGED_UPDATE_MIN_ROWS) ++torn;
        }
    });
    applier.apply(update(big));
    applying = false;
    reader.join();
    EXPECT_EQ(torn, 0u);

    std::map<std::string, SymbolRow> expected = rows_by_sym(before);
    // Applied in message order, so the extra row at the end overwrites the earlier one and the
    // expected last for that symbol is 1.25.
    for (const SymbolRow& r : big) expected.insert_or_assign(r.sym, r);
    const StoreState state = state_of(*store);
    EXPECT_EQ(state.rows, expected);
    EXPECT_EQ(state.after_hours, std::vector<AhRow>{ah_row("AH", 5.0)});
    EXPECT_TRUE(applier.staging().empty());

    // A small update after it goes in under the lock as before.
    applier.apply(update({row("LATE", 3.0)}));
    expected.insert_or_assign("LATE", row("LATE", 3.0));
    EXPECT_EQ(state_of(*store).rows, expected);
}

TEST(MessageApplier, KeepsNoParserSizedForATextPastTheRetainedCapacity) {
    const StoreHandle store = make_store(10);
    MessageApplier applier(*store);
    applier.apply(snapshot(fixture::make_symbol_rows(100, 1)));
    EXPECT_GT(applier.decoder().retained_capacity(), 0u);
    EXPECT_LE(applier.decoder().retained_capacity(), DECODER_RETAINED_CAPACITY);

    // A text past the bound is parsed in pieces, so the kept parser stays
    // small; one parsed whole (here because it ends inside its rows, so there
    // is no array to cut) has its parser go with the text.
    std::string large = snapshot(fixture::make_symbol_rows(10'000, 2));
    ASSERT_GT(large.size(), DECODER_RETAINED_CAPACITY);
    applier.apply(large);
    EXPECT_EQ(store->lock()->rows_by_symbol.size(), 10'000u);
    EXPECT_GT(applier.decoder().retained_capacity(), 0u);
    EXPECT_LE(applier.decoder().retained_capacity(), DECODER_RETAINED_CAPACITY);
    large.resize(large.size() - 40);  // no longer JSON
    applier.apply(large);
    // The cut text was rejected as a whole, so the rows of the previous message are still there.
    EXPECT_EQ(store->lock()->rows_by_symbol.size(), 10'000u);
    EXPECT_EQ(applier.decoder().retained_capacity(), 0u);

    // After the parser has been dropped, the same applier must still decode the next text and stay
    // within the bound.
    applier.apply(snapshot(fixture::make_symbol_rows(100, 3)));
    EXPECT_EQ(store->lock()->rows_by_symbol.size(), 100u);
    EXPECT_LE(applier.decoder().retained_capacity(), DECODER_RETAINED_CAPACITY);
}

TEST(ApplyDecoded, AppliesADecodedMessageToAPlainStore) {
    MarketStore store;
    // Works on a bare MarketStore with no lock, so the decoded messages can be checked without
    // JSON or threads. B is replaced by the update and A is kept, which leaves two rows.
    apply_decoded(store, Snapshot{{row("A", 1.0), row("B", 2.0)}});
    apply_decoded(store, Update{{row("B", 3.0)}});
    apply_decoded(store, AfterHoursGainers{{ah_row("C", 1.0)}});
    apply_decoded(store, Ping{});
    EXPECT_EQ(store.rows_by_symbol.size(), 2u);
    EXPECT_EQ(store.rows_by_symbol.at("B").last, 3.0);
    EXPECT_EQ(store.after_hours.size(), 1u);
}

// A writer applies whole-universe snapshots and updates in which every row
// carries the same marker in `vol`; a reader taking the lock must always find
// one marker across all rows and the full universe, never a mix or a gap.
TEST(ApplyMessage, ReaderNeverSeesAHalfAppliedMessage) {
    constexpr std::size_t universe_size = 500;
    constexpr int message_count = 120;
    std::vector<SymbolRow> rows = fixture::make_symbol_rows(universe_size, 5);
    std::vector<std::string> texts;
    for (int marker = 1; marker <= message_count; ++marker) {
        for (SymbolRow& r : rows) r.vol = marker;
        // The first message, marker 1, is a snapshot, so the store goes from empty straight to the
        // full universe. Every third one is an update that rewrites all 500 rows, and the last,
        // marker 120, is one of these.
        texts.push_back(fixture::message_json(marker % 3 == 0 ? "update" : "snapshot", rows));
    }

    const StoreHandle store = make_store(10);
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (const std::string& text : texts) apply_message(*store, text);
        writing = false;
    });

    std::size_t observations = 0;
    std::size_t inconsistent = 0;
    std::int64_t last_marker = 0;
    std::size_t went_back = 0;
    // The second condition covers a writer that finishes before this thread first gets the lock:
    // the loop then runs until it has looked at a filled store once, so the test cannot pass
    // without an observation.
    while (writing || observations == 0) {
        // Done while the lock is free, to give the writer a turn between two looks.
        std::this_thread::yield();
        StoreLock locked = store->lock();
        const auto& map = locked->rows_by_symbol;
        if (map.empty()) continue;  // before the first snapshot
        ++observations;
        const std::int64_t marker = map.begin()->vol;
        bool same = map.size() == universe_size;
        for (const SymbolRow& value : map)
            same = same && value.vol == marker && map.find(value.sym) == &value;
        if (!same) ++inconsistent;
        // Markers may be skipped, as the reader does not see each message, but they rise with
        // every text and so must not fall.
        if (marker < last_marker) ++went_back;
        last_marker = marker;
    }
    writer.join();
    EXPECT_GT(observations, 0u);
    EXPECT_EQ(inconsistent, 0u);
    EXPECT_EQ(went_back, 0u);
    StoreLock locked = store->lock();
    // Nothing was dropped at the end: the marker of the last text, 120, is the one left in the
    // store.
    EXPECT_EQ(locked->rows_by_symbol.begin()->vol, message_count);
}

}  // namespace
}  // namespace scanner::market
