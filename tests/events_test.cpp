// Market events from real feed texts: decoded and applied by apply_message,
// each update's rows compared with the rows they replace.
#include "market/events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "market/store.hpp"
#include "support/apply_text.hpp"
#include "support/market_fixture.hpp"

namespace scanner::market {
namespace {

using test_support::apply_message;

// The members of one row that events look at; the rest are fixed.
struct Fields {
    // Both rows of a case keep this default, so the update finds the row that the snapshot stored.
    std::string sym = "ABC";
    double last = 10.0;
    // nullopt is written as JSON null. The defaults of chg, rvol and hodc cross nothing between
    // two rows, so a case sets just the members it is about.
    std::optional<double> chg = 0.0;
    std::optional<double> rvol = 1.0;
    unsigned hodc = 0;
};

std::string number_or_null(const std::optional<double>& value) {
    return value ? std::to_string(*value) : "null";
}

// Builds one symbol's JSON object. The symbol is inserted without escaping, so it must not contain
// quotes or backslashes. to_string writes six decimals, so 4.9 becomes 4.900000, and test values
// need to fit in that precision.
std::string row_json(const Fields& f) {
    return R"({"sym":")" + f.sym + R"(","last":)" + std::to_string(f.last) + R"(,"chg":)" +
           number_or_null(f.chg) + R"(,"vol":1000,"rvol":)" + number_or_null(f.rvol) +
           R"(,"hod":11,"hodc":)" + std::to_string(f.hodc) + R"(,"dvol":10000,"tc":5,"vpm":7})";
}

// Wraps the rows in a feed message of the given type, keeping their order. The comma goes before
// each row except the first, so an empty list still gives valid JSON.
std::string message(const std::string& type, const std::vector<Fields>& rows) {
    std::string text = R"({"type":")" + type + R"(","symbols":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + row_json(rows[i]);
    return text + "]}";
}

// What an event says, for comparing.
struct Seen {
    std::string sym;
    EventKind kind;
    double level;
    // Compares the level exactly, which is sound here because the expected levels are small whole
    // numbers.
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this overload through the type's namespace and uses it to print a readable
// event when a comparison fails.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.sym << " kind " << static_cast<int>(seen.kind) << " level " << seen.level;
}

// The store's events, oldest first.
std::vector<Seen> events_of(SharedStore& store) {
    // Held until the function returns, so the whole ring is read in one state. The result owns its
    // copies and can be used after the lock is gone.
    const StoreLock locked = store.lock();
    std::vector<Seen> seen;
    // newest(0) is the latest event, so counting the age down gives the oldest first: with three
    // events the ages are 2, 1, 0. The test comes before the decrement takes effect in the body,
    // so an empty ring runs no pass even though the index is unsigned.
    for (std::size_t age = locked->events.size(); age-- > 0;) {
        const MarketEvent& event = locked->events.newest(age);
        seen.push_back({event.sym, event.kind, event.level});
    }
    return seen;
}

// The row held before the update, the row that replaces it, and the events expected in the order
// they are recorded. An empty list means that the change must stay silent.
struct CrossingCase {
    const char* name;
    Fields before;
    Fields after;
    std::vector<Seen> expected;
};

void PrintTo(const CrossingCase& c, std::ostream* out) { *out << c.name; }

class Crossing : public testing::TestWithParam<CrossingCase> {};

// One row held, one update of it: the events that update records.
TEST_P(Crossing, RecordsWhatTheUpdateCrossed) {
    const CrossingCase& c = GetParam();
    SharedStore store(50);
    // The snapshot puts the first row in place and records no event itself, so what events_of
    // returns comes from the update alone.
    apply_message(store, message("snapshot", {c.before}));
    apply_message(store, message("update", {c.after}));
    EXPECT_EQ(events_of(store), c.expected);
}

constexpr auto HIGH = EventKind::NewHigh;
constexpr auto CHANGE = EventKind::Change;
constexpr auto RVOL = EventKind::RelVolume;

// A level counts as crossed when the old value is short of it and the new one reaches or passes
// it: 4.9 to 5.0 gives 5, but 5.0 to 9.9 gives nothing. Each kind yields at most one event per
// row, for the furthest level, so chg from 1 to 25 gives just 20. chg also crosses downward
// through the negative levels, and moves back toward zero are silent. A missing value is compared
// as zero. For hodc any growth counts, and the level is the new count.
INSTANTIATE_TEST_SUITE_P(
    Cases, Crossing,
    testing::Values(
        CrossingCase{"NothingChanged", {}, {}, {}},
        CrossingCase{"HodCountGrows", {.hodc = 11}, {.hodc = 12}, {{"ABC", HIGH, 12}}},
        CrossingCase{"HodCountJumps", {.hodc = 3}, {.hodc = 7}, {{"ABC", HIGH, 7}}},
        CrossingCase{"HodCountFallsIsNone", {.hodc = 5}, {.hodc = 4}, {}},
        CrossingCase{"ChgUpThroughFive", {.chg = 4.9}, {.chg = 5.0}, {{"ABC", CHANGE, 5}}},
        CrossingCase{"ChgUpThroughTen", {.chg = 9.0}, {.chg = 10.5}, {{"ABC", CHANGE, 10}}},
        CrossingCase{"ChgUpThroughTwenty", {.chg = 19.0}, {.chg = 20.0}, {{"ABC", CHANGE, 20}}},
        CrossingCase{
            "ChgUpThroughSeveralGivesTheFurthest", {.chg = 1.0}, {.chg = 25.0}, {{"ABC", CHANGE, 20}}},
        CrossingCase{"ChgDownThroughMinusFive", {.chg = -4.0}, {.chg = -5.0}, {{"ABC", CHANGE, -5}}},
        CrossingCase{"ChgDownThroughMinusTen", {.chg = -9.9}, {.chg = -12.0}, {{"ABC", CHANGE, -10}}},
        CrossingCase{"ChgDownThroughMinusTwenty", {.chg = -15.0}, {.chg = -30.0}, {{"ABC", CHANGE, -20}}},
        CrossingCase{"ChgFromAboveToBelowZero", {.chg = 6.0}, {.chg = -11.0}, {{"ABC", CHANGE, -10}}},
        CrossingCase{"ChgBackDownThroughFiveIsNone", {.chg = 6.0}, {.chg = 4.0}, {}},
        CrossingCase{"ChgBackUpThroughMinusTenIsNone", {.chg = -11.0}, {.chg = -9.0}, {}},
        CrossingCase{"ChgStayingAboveALevelIsNone", {.chg = 5.0}, {.chg = 9.9}, {}},
        CrossingCase{"ChgAbsentCountsAsZero", {.chg = std::nullopt}, {.chg = 30.0}, {{"ABC", CHANGE, 20}}},
        CrossingCase{"ChgGoneCountsAsZero", {.chg = 12.0}, {.chg = std::nullopt}, {}},
        CrossingCase{"ChgGoneFromBelowZeroIsNone", {.chg = -6.0}, {.chg = std::nullopt}, {}},
        CrossingCase{"RvolUpThroughTwo", {.rvol = 1.9}, {.rvol = 2.0}, {{"ABC", RVOL, 2}}},
        CrossingCase{"RvolUpThroughFive", {.rvol = 4.0}, {.rvol = 6.0}, {{"ABC", RVOL, 5}}},
        CrossingCase{"RvolUpThroughTen", {.rvol = 9.5}, {.rvol = 10.0}, {{"ABC", RVOL, 10}}},
        CrossingCase{"RvolUpThroughAllGivesTheFurthest", {.rvol = 0.5}, {.rvol = 12.0}, {{"ABC", RVOL, 10}}},
        CrossingCase{"RvolDownThroughFiveIsNone", {.rvol = 6.0}, {.rvol = 4.0}, {}},
        CrossingCase{"RvolAbsentCountsAsZero", {.rvol = std::nullopt}, {.rvol = 3.0}, {{"ABC", RVOL, 2}}},
        CrossingCase{"RvolGoneIsNone", {.rvol = 6.0}, {.rvol = std::nullopt}, {}},
        CrossingCase{"EveryKindAtOnceInTableOrder",
                     {.chg = 4.0, .rvol = 1.0, .hodc = 2},
                     {.chg = 6.0, .rvol = 2.5, .hodc = 3},
                     {{"ABC", HIGH, 3}, {"ABC", CHANGE, 5}, {"ABC", RVOL, 2}}}),
    [](const testing::TestParamInfo<CrossingCase>& info) { return std::string(info.param.name); });

TEST(Events, CarryTheReceiveTimeLastAndChgOfTheNewRow) {
    SharedStore store(50);
    // chg goes from 4.0 to 5.5 and so passes one level, 5, while the other members stay put. That
    // leaves exactly one event to inspect.
    apply_message(store, message("snapshot", {{.last = 3.0, .chg = 4.0}}));
    // Taken on both sides of the update, so the event's time must lie between the two readings
    // without knowing the exact moment.
    const auto before = std::chrono::system_clock::now();
    apply_message(store, message("update", {{.last = 3.25, .chg = 5.5}}));
    const auto after = std::chrono::system_clock::now();
    const StoreLock locked = store.lock();
    ASSERT_EQ(locked->events.size(), 1u);
    const MarketEvent& event = locked->events.newest(0);
    EXPECT_GE(event.time, before);
    EXPECT_LE(event.time, after);
    EXPECT_EQ(event.last, 3.25);
    // This is the row's own value, not the level of 5 that was crossed.
    EXPECT_EQ(event.chg, 5.5);
}

// A snapshot replaces the rows it names without a trace: after a reconnect
// every row would differ from the stale one.
TEST(Events, NoneFromASnapshotOrAnAfterHoursListOrANewSymbol) {
    SharedStore store(50);
    apply_message(store, message("snapshot", {{.sym = "A", .chg = 1.0, .hodc = 1}}));
    // As an update, this change would cross levels in chg and rvol and raise the hod count, so
    // silence here comes from the message type.
    apply_message(store, message("snapshot", {{.sym = "A", .chg = 30.0, .rvol = 20.0, .hodc = 9}}));
    apply_message(
        store,
        R"({"type":"afterhours","symbols":[{"sym":"A","last":2,"prev":1,"chg":100,"vol":1,"dvol":2}]})");
    // NEW has no held row to compare with, so its high values are a starting point and not a
    // crossing.
    apply_message(store, message("update", {{.sym = "NEW", .chg = 30.0, .hodc = 9}}));
    EXPECT_TRUE(events_of(store).empty());
    // The running count also rules out events that were recorded and then dropped from the ring.
    EXPECT_EQ(store.lock()->events.recorded(), 0u);
}

// Within one message, a row compares with the row held when it comes: a
// symbol named twice is compared twice.
TEST(Events, RowsOfOneUpdateCompareInOrder) {
    SharedStore store(50);
    apply_message(store, message("snapshot", {{.sym = "A", .hodc = 1}, {.sym = "B", .hodc = 1}}));
    apply_message(
        store,
        message("update", {{.sym = "B", .hodc = 2}, {.sym = "A", .hodc = 2}, {.sym = "B", .hodc = 3}}));
    // B goes from 1 to 2 and later from 2 to 3, with A in between. The events follow the order of
    // the message and are not grouped by symbol.
    EXPECT_EQ(events_of(store), (std::vector<Seen>{{"B", HIGH, 2}, {"A", HIGH, 2}, {"B", HIGH, 3}}));
}

// The ring keeps the newest EVENT_RING_CAPACITY, oldest first out, and counts
// every one ever recorded.
TEST(Events, TheRingKeepsTheNewestThousand) {
    SharedStore store(50);
    apply_message(store, message("snapshot", {{.hodc = 0}}));
    const std::size_t total = EVENT_RING_CAPACITY + 250;
    // Starts at 1 because the snapshot holds 0, so each message raises the count by one and
    // records one event whose level equals the count.
    for (unsigned count = 1; count <= total; ++count)
        apply_message(store, message("update", {{.hodc = count}}));
    const StoreLock locked = store.lock();
    EXPECT_EQ(locked->events.recorded(), total);
    ASSERT_EQ(locked->events.size(), EVENT_RING_CAPACITY);
    EXPECT_EQ(locked->events.newest(0).level, static_cast<double>(total));
    // The first 250 events have been pushed out, which leaves level 251 as the oldest one kept.
    EXPECT_EQ(locked->events.newest(EVENT_RING_CAPACITY - 1).level, 251.0);
    // Neighbouring ages must differ by exactly one level, which shows that nothing is missing or
    // out of order where the ring wraps. The assertion stops at the first break instead of
    // reporting each later one.
    for (std::size_t age = 1; age < EVENT_RING_CAPACITY; ++age)
        ASSERT_EQ(locked->events.newest(age).level + 1, locked->events.newest(age - 1).level) << age;
}

// An update large enough to be staged beside the store is compared there,
// and its events join the store's under the lock like a small one's.
TEST(Events, AStagedUpdateRecordsItsEventsToo) {
    // The smallest row count that takes the staged path. The size check below also relies on it
    // being at least EVENT_RING_CAPACITY, since each row gives one event.
    std::vector<SymbolRow> rows = fixture::make_symbol_rows(STAGED_UPDATE_MIN_ROWS);
    SharedStore store(50);
    apply_message(store, fixture::message_json("snapshot", rows));
    // Raising just this count gives one new-high event per row and crosses no chg or rvol level.
    for (SymbolRow& row : rows) ++row.hodc;
    apply_message(store, fixture::message_json("update", rows));
    const StoreLock locked = store.lock();
    ASSERT_EQ(locked->events.size(), EVENT_RING_CAPACITY);
    EXPECT_EQ(locked->events.recorded(), rows.size());
    // The last row of the message must be the newest event, so staging keeps the message order.
    EXPECT_EQ(locked->events.newest(0).sym, rows.back().sym);
    EXPECT_EQ(locked->events.newest(0).kind, HIGH);
    // The staged rows themselves must reach the store too, not just their events.
    EXPECT_EQ(locked->rows_by_symbol.at(rows.back().sym).hodc, rows.back().hodc);
}

// A hostile feed repeating one huge symbol: each event keeps its head only.
TEST(Events, KeepTheHeadOfAHugeSymbol) {
    SharedStore store(50);
    // Starts with a character outside ASCII, so bytes and characters do not line up. The expected
    // head is cut by bytes, as substr counts them.
    const std::string huge = "Ä" + std::string(100'000, 'X');
    apply_message(store, message("snapshot", {{.sym = huge}}));
    apply_message(store, message("update", {{.sym = huge, .hodc = 1}}));
    const StoreLock locked = store.lock();
    ASSERT_EQ(locked->events.size(), 1u);
    EXPECT_EQ(locked->events.newest(0).sym, huge.substr(0, EVENT_SYMBOL_BYTES));
    // Shortening a string can leave its large buffer allocated, so the capacity is checked as well
    // as the text. Otherwise a full ring could hold on to a huge buffer for each event.
    EXPECT_LE(locked->events.newest(0).sym.capacity(), 2 * EVENT_SYMBOL_BYTES);
}

// The order of this table is also the order in which one row's events are recorded, as the case
// with every kind at once expects. Changing a level or moving an entry therefore affects the
// crossing cases too.
TEST(Events, KindsAndLevelsAreOneTable) {
    ASSERT_EQ(EVENT_RULES.size(), 3u);
    EXPECT_EQ(EVENT_RULES[0].kind, HIGH);
    // No fixed levels here, since a new high reports the count it reached.
    EXPECT_TRUE(EVENT_RULES[0].levels.empty());
    EXPECT_EQ(std::vector<double>(EVENT_RULES[1].levels.begin(), EVENT_RULES[1].levels.end()),
              (std::vector<double>{5, 10, 20}));
    // Mirrored means that 5, 10 and 20 also apply as -5, -10 and -20 for falling values. rvol is
    // not mirrored and is watched upward only.
    EXPECT_TRUE(EVENT_RULES[1].mirrored);
    EXPECT_EQ(std::vector<double>(EVENT_RULES[2].levels.begin(), EVENT_RULES[2].levels.end()),
              (std::vector<double>{2, 5, 10}));
    EXPECT_FALSE(EVENT_RULES[2].mirrored);
}

}  // namespace
}  // namespace scanner::market
