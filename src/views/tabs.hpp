// The scanner tabs: which rows each tab shows, in which order, and how many.
//
// Every operation here reads the store's fields and must be called with the
// store's lock held by the caller; none takes a lock or keeps anything between
// calls. Lists are rebuilt from the store on every call.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/schema.hpp"
#include "market/store.hpp"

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
// Index of the after-hours tab, the one tab without a rule record.
inline constexpr std::size_t AFTER_HOURS_TAB = static_cast<std::size_t>(ScannerTab::AfterHours);
// Title of the after-hours tab, drawn as its own item of the tab bar.
inline constexpr std::string_view AFTER_HOURS_TITLE = "9:AH";

// The row key a tab sorts by (the SymbolRow field of the same name).
enum class SortKey { Vol, Chg, Gap, Tc, Hodc, Vpm, Sym };

// The rules of one symbol tab.
struct TabSpec {
    std::string_view title;                  // tab bar text, e.g. "1:Volume"
    bool (*keep)(const market::SymbolRow&);  // the tab's own row predicate
    SortKey sort_key;                        // the key rows are ordered by
    bool ascending;                          // false: largest first
    bool by_magnitude;                       // compare a float key by its absolute value
};

namespace tab_predicates {
constexpr bool every_row(const market::SymbolRow&) { return true; }
constexpr bool rising(const market::SymbolRow& row) { return row.chg && *row.chg > 0.0; }
constexpr bool falling(const market::SymbolRow& row) { return row.chg && *row.chg < 0.0; }
constexpr bool new_high(const market::SymbolRow& row) { return row.hodc != 0; }
}  // namespace tab_predicates

// The rules of tabs 0 to 7, in index order. Every one of these tabs also shows
// only rows whose last price is above zero.
inline constexpr std::array<TabSpec, 8> TAB_SPECS{{
    {"1:Volume", tab_predicates::every_row, SortKey::Vol, false, false},
    {"2:Gainers", tab_predicates::rising, SortKey::Chg, false, false},
    {"3:Losers", tab_predicates::falling, SortKey::Chg, true, false},
    {"4:Gaps", tab_predicates::every_row, SortKey::Gap, false, true},
    {"5:Active", tab_predicates::every_row, SortKey::Tc, false, false},
    {"6:HOD", tab_predicates::new_high, SortKey::Hodc, false, false},
    {"7:Vol/Min", tab_predicates::every_row, SortKey::Vpm, false, false},
    {"8:All", tab_predicates::every_row, SortKey::Sym, true, false},
}};

// The full Unicode upper-case mapping of a UTF-8 text, in which one character
// may become several ("ß" becomes "SS"). Invalid bytes become U+FFFD.
std::string to_upper_case(std::string_view text);

// The search predicate. `query` is the already upper-cased search text. True
// when the query is empty, occurs as bytes in `sym` (not case-converted), or
// occurs in the upper-case form of `name`.
bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name);

// Orders two rows under a tab's rules: less means `a` is shown before `b`.
// Float keys that are unordered (not a number) count as equivalent; there is no
// secondary key.
std::weak_ordering compare_rows(const TabSpec& rules, const market::SymbolRow& a, const market::SymbolRow& b);

// The rows of the current tab (view.tab 0 to 7): the tab's predicate, last
// above zero and the search, in a stable order under compare_rows, cut to
// max_rows. Rows with equal keys keep the map's iteration order. Points into
// the store: valid only while the lock is held and the store unchanged.
std::vector<const market::SymbolRow*> select_tab_rows(const market::MarketStore& store);

// As select_tab_rows, as copies owned by the caller.
std::vector<market::SymbolRow> tab_rows(const market::MarketStore& store);

// The after-hours rows matching the search, in received order, without limit.
// Points into the store, like select_tab_rows.
std::vector<const market::AhRow*> select_after_hours_rows(const market::MarketStore& store);

// As select_after_hours_rows, as copies owned by the caller.
std::vector<market::AhRow> after_hours_rows(const market::MarketStore& store);

// The number of rows the current tab shows: the length of after_hours_rows for
// tab 8, else of tab_rows.
std::size_t tab_row_count(const market::MarketStore& store);

}  // namespace scanner::views
