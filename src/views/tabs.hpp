// The scanner tabs: which rows each tab shows, in which order, and how many.
//
// Every tab is one entry of TAB_SPECS: where its rows come from, which of them
// it keeps and how it orders them. Every operation here reads the store's
// fields and must be called with the store's lock held by the caller; none
// takes a lock or keeps anything between calls. Lists are rebuilt from the
// store on every call.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "market/row_table.hpp"
#include "market/schema.hpp"
#include "market/search_name.hpp"
#include "market/store.hpp"
#include "views/summary.hpp"

namespace scanner::views {

// The nine tabs; the value is the index held in ViewState::tab, the digit key is
// index + 1.
enum class ScannerTab : std::size_t {
    Volume = 0,
    Gainers = 1,
    Losers = 2,
    Gaps = 3,
    Active = 4,
    Hod = 5,
    VolPerMin = 6,
    All = 7,
    AfterHours = 8,
};

inline constexpr std::size_t TAB_COUNT = 9;
// Index of the after-hours tab.
inline constexpr std::size_t AFTER_HOURS_TAB = static_cast<std::size_t>(ScannerTab::AfterHours);

// Where a tab's rows come from.
enum class RowSource : std::uint8_t {
    Symbols,     // rows_by_symbol: priced rows only, cut to max_rows
    AfterHours,  // after_hours: every row, in received order, no limit
};

// The row key a tab sorts by (the row field of the same name); Received keeps
// the order the rows were met in. Last, Rvol, Hod, Dvol and Prev order no tab
// of their own: they are the keys of the columns a user may order a tab by
// (views/order.hpp); Prev is an after-hours row's only.
enum class SortKey : std::uint8_t {
    Vol,
    Chg,
    Gap,
    Tc,
    Hodc,
    Vpm,
    Sym,
    Received,
    Last,
    Rvol,
    Hod,
    Dvol,
    Prev
};

// Which symbol rows a tab keeps, by their numbers (market::RowNumbers, where
// a row without a chg has 0.0: neither rising nor falling).
enum class RowRule : std::uint8_t {
    Every,    // every row
    Rising,   // chg above zero
    Falling,  // chg below zero
    NewHigh,  // at least one new high of day
};

// Whether `rule` keeps a row with these numbers.
constexpr bool keeps(RowRule rule, const market::RowNumbers& numbers) {
    switch (rule) {
        case RowRule::Every:
            break;
        case RowRule::Rising:
            return numbers.chg > 0.0;
        case RowRule::Falling:
            return numbers.chg < 0.0;
        case RowRule::NewHigh:
            return numbers.hodc != 0;
    }
    return true;
}

// The rules of one tab.
struct TabSpec {
    std::string_view title;  // tab bar text, e.g. "1:Volume"
    RowSource source;        // where the rows come from
    RowRule rule;            // which symbol rows the tab keeps
    SortKey sort_key;        // the key rows are ordered by
    bool ascending;          // false: largest first
    bool by_magnitude;       // compare a float key by its absolute value
};

// The rules of every tab, in index order. The symbol tabs also show only rows
// whose last price is above zero; every tab is narrowed by the search.
inline constexpr std::array<TabSpec, TAB_COUNT> TAB_SPECS{{
    {"1:Volume", RowSource::Symbols, RowRule::Every, SortKey::Vol, false, false},
    {"2:Gainers", RowSource::Symbols, RowRule::Rising, SortKey::Chg, false, false},
    {"3:Losers", RowSource::Symbols, RowRule::Falling, SortKey::Chg, true, false},
    {"4:Gaps", RowSource::Symbols, RowRule::Every, SortKey::Gap, false, true},
    {"5:Active", RowSource::Symbols, RowRule::Every, SortKey::Tc, false, false},
    {"6:HOD", RowSource::Symbols, RowRule::NewHigh, SortKey::Hodc, false, false},
    {"7:Vol/Min", RowSource::Symbols, RowRule::Every, SortKey::Vpm, false, false},
    {"8:All", RowSource::Symbols, RowRule::Every, SortKey::Sym, true, false},
    {"9:AH", RowSource::AfterHours, RowRule::Every, SortKey::Received, true, false},
}};

// The rules of tab `tab`. An index of TAB_COUNT or more is a broken invariant
// (key handling never stores one) and throws std::out_of_range.
const TabSpec& tab_spec(std::size_t tab);

// A window onto a tab's list: the rows from index `first` on, pointing into
// the store (valid only while the lock is held and the store unchanged).
template <class Row>
struct RowWindow {
    std::size_t total = 0;         // rows the tab's whole list holds
    std::size_t first = 0;         // index of rows.front() in that list
    std::vector<const Row*> rows;  // at most the count asked for
};

// The window of a symbol tab or of the after-hours tab.
using TabWindow = std::variant<RowWindow<market::SymbolRow>, RowWindow<market::AhRow>>;

// The current tab's list (the tab's rule, last above zero and max_rows for
// the symbol tabs, the search for every tab, in a stable order under
// the tab's own sort key, or under the order the user chose for the tab,
// views/order.hpp) as the table shows it: from index min(scroll, total - 1) on,
// at most `count` rows. The result is exactly what sorting the whole list
// stably and cutting it would give, but only the rows up to the window's end
// are ever ordered. Rows with equal keys keep the store's walk order. Float
// keys must be numbers, as every row message application stores has: the
// decoder refuses a text with a number beyond the double range, and JSON has
// no literal for one that is not a number.
TabWindow tab_window(const market::MarketStore& store, std::size_t scroll, std::size_t count);

// What a frame shows from the store: the market summary and the current tab's
// window, exactly as summarize_market and tab_window give them, made on one
// walk over the symbol rows. Valid only while the lock is held and the store
// unchanged.
struct FrameLists {
    MarketSummary summary;
    TabWindow window;
};
FrameLists frame_lists(const market::MarketStore& store, std::size_t scroll, std::size_t count);

// The number of rows in the current tab's list.
std::size_t tab_row_count(const market::MarketStore& store);

// The whole list of the current tab, as copies, when it is a symbol tab (empty
// for the after-hours tab).
std::vector<market::SymbolRow> tab_rows(const market::MarketStore& store);

// The after-hours rows matching the search, in received order, without limit,
// as copies (whichever tab is current).
std::vector<market::AhRow> after_hours_rows(const market::MarketStore& store);

}  // namespace scanner::views
