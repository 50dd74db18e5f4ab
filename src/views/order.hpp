// A tab's order: its own (TAB_SPECS), or one of its table columns as the user
// chose it (market::TabOrder). The tab's rule, the price filter, the search
// and the row limit stay whatever the order; only the order changes, stable
// like the tab's own (rows with equal keys keep the store's walk order).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "market/store.hpp"
#include "market/view_choices.hpp"
#include "views/tabs.hpp"

namespace scanner::views {

// How a list is ordered.
struct RowOrder {
    SortKey key;
    bool ascending;     // false: largest first
    bool by_magnitude;  // compare a float key by its absolute value

    bool operator==(const RowOrder&) const = default;
};

// The sort key of each table column, left to right: the symbol tabs' ten
// columns (Sym, Last, Chg%, Vol, RVol, Gap%, HOD, HOD#, $Vol, VPM) and the
// after-hours tab's six (Sym, Last, Chg%, Prev, Vol, $Vol).
inline constexpr std::array<SortKey, 10> SYMBOL_COLUMN_KEYS{
    SortKey::Sym, SortKey::Last, SortKey::Chg,  SortKey::Vol,  SortKey::Rvol,
    SortKey::Gap, SortKey::Hod,  SortKey::Hodc, SortKey::Dvol, SortKey::Vpm,
};
inline constexpr std::array<SortKey, 6> AFTER_HOURS_COLUMN_KEYS{
    SortKey::Sym, SortKey::Last, SortKey::Chg, SortKey::Prev, SortKey::Vol, SortKey::Dvol,
};

// The column keys of a tab's table.
std::span<const SortKey> column_keys(const TabSpec& rules);

// The order `choice` gives a tab with these rules. A column of the table is
// in its natural direction (the symbol A to Z, every number largest first),
// unless reversed; the tab's own order reversed turns its direction around.
RowOrder row_order(const TabSpec& rules, market::TabOrder choice);

// The order of the current tab, as the user left it.
RowOrder current_order(const market::MarketStore& store);

// The next choice after `choice` on a tab with these rules: the tab's own
// order, then each column left to right, then the tab's own order again;
// never reversed.
market::TabOrder next_order(const TabSpec& rules, market::TabOrder choice);

// The table column (0 for the first) an order other than the tab's own as it
// starts is by, and whether it is ascending: for the header to mark it.
// Nothing for the tab's own order unreversed, and for an order by a key the
// table shows no column for (the Active tab's activity count, the
// after-hours list's order received).
struct OrderMark {
    std::size_t column;
    bool ascending;
};
std::optional<OrderMark> order_mark(const TabSpec& rules, market::TabOrder choice);

}  // namespace scanner::views
