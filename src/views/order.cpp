/*
 * Resolves the user's choice for a tab into a sort key and direction, and into the header's mark.
 * A choice's column counts from 1, with 0 for the tab's own order. The mark takes its direction
 * from row_order, so it agrees with the sort.
 */
#include "views/order.hpp"

#include <algorithm>

namespace scanner::views {
namespace {

// Whether a column's key reads text, which goes A to Z; numbers go largest first.
constexpr bool is_text(SortKey key) { return key == SortKey::Sym; }

}  // namespace

std::span<const SortKey> column_keys(const TabSpec& rules) {
    if (rules.source == RowSource::AfterHours) return AFTER_HOURS_COLUMN_KEYS;
    return SYMBOL_COLUMN_KEYS;
}

RowOrder row_order(const TabSpec& rules, market::TabOrder choice) {
    const std::span<const SortKey> keys = column_keys(rules);
    RowOrder order{rules.sort_key, rules.ascending, rules.by_magnitude};
    // A column past the table's end falls back to the tab's own order; on a symbol tab, 3 picks
    // keys[2], Chg, largest first.
    if (choice.column != 0 && choice.column <= keys.size()) {
        const SortKey key = keys[choice.column - 1];
        // A chosen column compares signed values, even where the tab's own order goes by
        // magnitude.
        order = {key, is_text(key), false};
    }
    if (choice.reversed) order.ascending = !order.ascending;
    return order;
}

RowOrder current_order(const market::MarketStore& store) {
    const std::size_t tab = store.view.tab;
    const market::TabOrder choice =
        tab < store.view.choices.orders.size() ? store.view.choices.orders[tab] : market::TabOrder{};
    return row_order(tab_spec(tab), choice);
}

market::TabOrder next_order(const TabSpec& rules, market::TabOrder choice) {
    const std::size_t columns = column_keys(rules).size();
    // On the six-column after-hours table, 5 steps to 6 and 6 wraps to 0.
    const std::size_t next = choice.column >= columns ? 0 : choice.column + 1u;
    return {static_cast<std::uint8_t>(next), false};
}

std::optional<OrderMark> order_mark(const TabSpec& rules, market::TabOrder choice) {
    if (choice == market::TabOrder{}) return std::nullopt;
    const std::span<const SortKey> keys = column_keys(rules);
    const RowOrder order = row_order(rules, choice);
    std::size_t column = 0;
    if (choice.column != 0 && choice.column <= keys.size()) {
        column = choice.column - 1u;
    } else {
        // The tab's own order turned around: its key's column, when it has one.
        const auto found = std::find(keys.begin(), keys.end(), rules.sort_key);
        if (found == keys.end()) return std::nullopt;
        column = static_cast<std::size_t>(found - keys.begin());
    }
    // The direction already includes the reversal: Chg reversed is marked ascending.
    return OrderMark{column, order.ascending};
}

}  // namespace scanner::views
