// The frame composition this program used before the tab lists were built by
// a stable partial selection: every matching row gathered, keyed and sorted
// (partially when the row limit cuts the list), and every name upper-cased in
// every frame while searching. Kept for frame_bench only, to measure the old
// approach and the new one side by side in one run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/search_name.hpp"
#include "market/store.hpp"
#include "views/tabs.hpp"

namespace scanner::old_views {

using market::AhRow;
using market::MarketStore;
using market::SymbolRow;
using views::compare_rows;
using views::SortKey;
using views::TAB_SPECS;
using views::TabSpec;

// The search of one list build: the query computed once, names upper-cased
// only when the symbol alone does not match.
class SearchMatcher {
public:
    explicit SearchMatcher(std::string_view search_text) : query_(market::to_upper_case(search_text)) {}

    bool operator()(std::string_view sym, const std::optional<std::string>& name) {
        if (query_.empty() || sym.find(query_) != std::string_view::npos) return true;
        return name && upper_.convert(*name).find(query_) != std::string_view::npos;
    }

private:
    std::string query_;
    market::UpperCaser upper_;
};

inline const TabSpec& current_spec(const MarketStore& store) { return TAB_SPECS.at(store.view.tab); }

template <class Ordered>
inline std::weak_ordering natural(const Ordered& a, const Ordered& b) {
    if (a < b) return std::weak_ordering::less;
    if (b < a) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

inline double float_key(const std::optional<double>& field, bool by_magnitude) {
    const double value = field.value_or(0.0);
    return by_magnitude ? std::abs(value) : value;
}

template <class Row>
inline std::vector<Row> copies_of(const std::vector<const Row*>& rows) {
    std::vector<Row> copies;
    copies.reserve(rows.size());
    for (const Row* row : rows) copies.push_back(*row);
    return copies;
}

// A row's sort key and its position in the walk, sorted side by side so that
// ordering touches neither the rows nor their strings.
template <class Key>
struct KeyedRow {
    Key key;
    std::uint32_t met;  // index in the list of kept rows, in the order met
};

// The first `limit` rows of the stable order of `rows` under the key: with the
// position met as the last key the order is total, so a partial sort of the
// head gives exactly what a stable sort of the whole list would.
template <class KeyOf>
inline void order_by_key(std::vector<const SymbolRow*>& rows, std::size_t limit, bool ascending,
                         KeyOf key_of) {
    using Key = decltype(key_of(*rows.front()));
    std::vector<KeyedRow<Key>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keyed.push_back({key_of(*rows[i]), static_cast<std::uint32_t>(i)});
    const auto before = [ascending](const KeyedRow<Key>& a, const KeyedRow<Key>& b) {
        if (ascending ? a.key < b.key : b.key < a.key) return true;
        if (ascending ? b.key < a.key : a.key < b.key) return false;
        return a.met < b.met;
    };
    const std::size_t kept = std::min(limit, rows.size());
    if (kept < rows.size()) {
        std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(kept), keyed.end(),
                          before);
    } else {
        std::sort(keyed.begin(), keyed.end(), before);
    }
    std::vector<const SymbolRow*> ordered(kept);
    for (std::size_t i = 0; i < kept; ++i) ordered[i] = rows[keyed[i].met];
    rows.swap(ordered);
}

// A symbol key: its first eight bytes as one unsigned number (zero-padded)
// decide most comparisons; equal prefixes fall back to the whole texts.
struct SymKey {
    std::uint64_t prefix;
    const std::string* sym;

    friend bool operator<(const SymKey& a, const SymKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return *a.sym < *b.sym;
    }
};

inline SymKey sym_key(const SymbolRow& row) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto byte = i < row.sym.size() ? static_cast<unsigned char>(row.sym[i]) : 0u;
        prefix = (prefix << 8) | byte;
    }
    return {prefix, &row.sym};
}

// Sorts `rows` (in the order met) stably under the tab's rules and keeps the
// first `limit`.
inline void order_and_cut(const TabSpec& rules, std::vector<const SymbolRow*>& rows, std::size_t limit) {
    if (rows.empty() || limit == 0) {
        rows.clear();
        return;
    }
    const auto by_float = [&](std::optional<double> SymbolRow::*field) {
        const bool unordered = std::any_of(rows.begin(), rows.end(), [&](const SymbolRow* row) {
            return std::isnan(float_key(row->*field, false));
        });
        if (unordered) {
            // A key that is not a number is equivalent to every other key: no
            // total order exists, so sort the whole list stably as it stands.
            std::stable_sort(rows.begin(), rows.end(), [&rules](const SymbolRow* a, const SymbolRow* b) {
                return compare_rows(rules, *a, *b) < 0;
            });
            if (rows.size() > limit) rows.resize(limit);
            return;
        }
        order_by_key(rows, limit, rules.ascending,
                     [&](const SymbolRow& row) { return float_key(row.*field, rules.by_magnitude); });
    };
    switch (rules.sort_key) {
        case SortKey::Vol:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.vol; });
            break;
        case SortKey::Chg:
            by_float(&SymbolRow::chg);
            break;
        case SortKey::Gap:
            by_float(&SymbolRow::gap);
            break;
        case SortKey::Tc:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.tc; });
            break;
        case SortKey::Hodc:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.hodc; });
            break;
        case SortKey::Vpm:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.vpm; });
            break;
        case SortKey::Sym:
            order_by_key(rows, limit, rules.ascending, sym_key);
            break;
        case SortKey::Received:
            break;
    }
}

// The current symbol tab's whole list, as the program built it before.
inline std::vector<const SymbolRow*> select_tab_rows(const MarketStore& store) {
    const TabSpec& rules = current_spec(store);
    SearchMatcher matches(store.view.search_text);
    std::vector<const SymbolRow*> rows;
    for (const SymbolRow& row : store.rows_by_symbol) {
        if (rules.keep(scanner::market::numbers_of(row)) && row.last > 0.0 && matches(row.sym, row.name))
            rows.push_back(&row);
    }
    order_and_cut(rules, rows, store.max_rows);
    return rows;
}

inline std::vector<const AhRow*> select_after_hours_rows(const MarketStore& store) {
    SearchMatcher matches(store.view.search_text);
    std::vector<const AhRow*> rows;
    for (const AhRow& row : store.after_hours) {
        if (matches(row.sym, row.name)) rows.push_back(&row);
    }
    return rows;
}

}  // namespace scanner::old_views
